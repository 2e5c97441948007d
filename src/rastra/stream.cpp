/*
 * Implements the byte streams that the readers and writers use. InputStream's exact-length and
 * fixed-width helpers all go through read_full, which loops over whatever the subclass's read
 * delivers. MemoryInput reads from a span, FileInput and FileOutput wrap stdio, and LimitedInput
 * maps a window of another stream onto positions starting at 0. FileOutput::close is the only path
 * that reports a failing final flush.
 */
#include <rastra/stream.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Rastra {

// read may deliver fewer bytes than asked, so this loops until the buffer is full. A return of 0
// means the data has ended and becomes EndOfFile.
void InputStream::read_full(std::span<uint8_t> buf) {
    size_t got = 0;
    while (got < buf.size()) {
        size_t n = read(buf.subspan(got));
        if (n == 0) throw EndOfFile();
        got += n;
    }
}

uint8_t InputStream::read_u8() {
    uint8_t b[1];
    read_full(b);
    return b[0];
}

uint16_t InputStream::read_u16_be() {
    uint8_t b[2];
    read_full(b);
    // Bytes 0x12 0x34 give 0x1234 here and 0x3412 in read_u16_le.
    return uint16_t(b[0] << 8 | b[1]);
}

uint16_t InputStream::read_u16_le() {
    uint8_t b[2];
    read_full(b);
    return uint16_t(b[1] << 8 | b[0]);
}

uint32_t InputStream::read_u32_be() {
    uint8_t b[4];
    read_full(b);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

uint32_t InputStream::read_u32_le() {
    uint8_t b[4];
    read_full(b);
    return uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
}

void InputStream::skip(uint64_t n) {
    uint8_t buf[4096];
    while (n > 0) {
        // Reads in chunks of at most 4096 bytes: n = 5000 reads 4096, then 904.
        size_t k = n < sizeof buf ? size_t(n) : sizeof buf;
        read_full(std::span<uint8_t>(buf, k));
        n -= k;
    }
}

// owned_ is declared before data_, so it has already been moved when data_ is initialised. An
// owning stream re-points its span at its own vector, while a view keeps the caller's bytes.
MemoryInput::MemoryInput(MemoryInput&& o) noexcept
    : owned_(std::move(o.owned_)), data_(owned_.empty() ? o.data_ : owned_), pos_(o.pos_) {}

size_t MemoryInput::read(std::span<uint8_t> buf) {
    // seek accepts any position, so pos_ may lie past the end, and reading there returns 0.
    if (pos_ >= data_.size()) return 0;
    size_t n = std::min<uint64_t>(buf.size(), data_.size() - pos_);
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
}

FileInput::FileInput(const std::string& path) : f_(std::fopen(path.c_str(), "rb")) {
    if (!f_) throw IOError("Error opening file " + path + ": " + std::strerror(errno));
}

FileInput::~FileInput() { std::fclose(f_); }

size_t FileInput::read(std::span<uint8_t> buf) {
    if (buf.empty()) return 0;
    size_t n = std::fread(buf.data(), 1, buf.size(), f_);
    // fread returning 0 also means end of file; only ferror marks it as a failure.
    if (n == 0 && std::ferror(f_)) throw IOError(std::string("Error reading file: ") + std::strerror(errno));
    return n;
}

void FileInput::seek(uint64_t pos) {
    if (pos > uint64_t(INT64_MAX) || fseeko(f_, off_t(pos), SEEK_SET) != 0) {
        throw StreamError("Unable to seek");
    }
}

uint64_t FileInput::tell() const {
    off_t p = ftello(f_);
    // A failing ftello reports position 0.
    return p < 0 ? 0 : uint64_t(p);
}

void OutputStream::write_u32_be(uint32_t v) {
    uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    write(b);
}

FileOutput::FileOutput(const std::string& path) : f_(std::fopen(path.c_str(), "wb")), path_(path) {
    if (!f_) throw IOError("Error opening file " + path + ": " + std::strerror(errno));
}

FileOutput::~FileOutput() {
    if (f_) std::fclose(f_);
}

void FileOutput::write(std::span<const uint8_t> bytes) {
    if (!f_) throw IOError("Closed stream");
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f_) != bytes.size()) {
        throw IOError("Error writing file " + path_ + ": " + std::strerror(errno));
    }
}

void FileOutput::close() {
    if (!f_) return;
    std::FILE* f = f_;
    // f_ is cleared before fclose, so a second close and the destructor do nothing, and a later
    // write throws "Closed stream".
    f_ = nullptr;
    if (std::fclose(f) != 0) throw IOError("Error writing file " + path_ + ": " + std::strerror(errno));
}

std::vector<uint8_t> read_file_bytes(const std::string& path) {
    FileInput in(path);
    std::vector<uint8_t> out;
    uint8_t buf[65536];
    for (;;) {
        size_t n = in.read(buf);
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

size_t LimitedInput::read(std::span<uint8_t> buf) {
    if (pos_ >= size_) return 0;
    size_t n = in_.read(buf.first(size_t(std::min<uint64_t>(buf.size(), size_ - pos_))));
    pos_ += n;
    return n;
}

void LimitedInput::seek(uint64_t pos) {
    // Positions are clamped to the window: with start 100 and size 50, seek(80) sets pos_ to 50
    // and seeks the inner stream to 150, after which reads return 0.
    pos_ = std::min(pos, size_);
    in_.seek(start_ + pos_);
}

}  // namespace Rastra

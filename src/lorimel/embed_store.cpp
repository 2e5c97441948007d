/*
 * Serves files that were embedded at build time, each stored as one gzip member inside a byte
 * table. make_set turns a set's table entries into StoredFile objects held by a FileSet. Reading a
 * file inflates its member lazily through GzipReader, which checks the header, the CRC-32 and the
 * length. get() finds a file by its path and rewinds it, and read_all() runs get() and the whole
 * read under a single mutex shared by all sets. Each set is built once, in a function-local
 * static, while Palvet::DataFiles::read inflates one file straight from the tables.
 */
#include "lorimel/embed_store.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "lorimel/embed_data.hpp"
#include "util/strings.hpp"

namespace EmbedStore {

// Reads one gzip member from a byte view: the header is checked when the
// reader is made, the CRC-32 and length trailer when the deflate data end.
class GzipReader {
public:
    // Starting the deflate data at byte 10 is right only because check_header has rejected any
    // flags byte other than zero, so no optional fields follow the fixed ten bytes.
    explicit GzipReader(std::span<const unsigned char> data) : data_(data) {
        check_header(data_);
        pos_ = 10;
        std::memset(&z_, 0, sizeof z_);
        // Negative window bits select raw deflate, so zlib parses no wrapper and this class
        // handles the gzip header and trailer itself.
        if (inflateInit2(&z_, -15) != Z_OK) throw Error("inflateInit2 failed");
        // The CRC's initial value, extended over every byte that read() produces.
        crc_ = crc32(0, nullptr, 0);
    }
    ~GzipReader() { inflateEnd(&z_); }
    // 18 is the smallest possible member: a 10-byte header plus an 8-byte trailer.
    static void check_header(std::span<const unsigned char> data) {
        // Magic, method 8 and no optional header fields; mtime, xfl and OS
        // are skipped. We only ever store members of this form.
        if (data.size() < 18 || data[0] != 0x1F || data[1] != 0x8B || data[2] != 8 || data[3] != 0)
            throw Error("Invalid gzip header");
    }
    // The z_stream's inflate state is released in the destructor, so a copy would release it
    // twice.
    GzipReader(const GzipReader&) = delete;
    GzipReader& operator=(const GzipReader&) = delete;

    // Returns the count of bytes written; it is 0 when length is 0 and on every call after the
    // member has ended.
    std::size_t read(char* out, std::size_t length) {
        if (done_ || length == 0) return 0;
        z_.next_out = reinterpret_cast<Bytef*>(out);
        // avail_out is a uInt, so a larger request is capped at 2^30 and returns a partial count;
        // callers loop until 0.
        z_.avail_out = static_cast<uInt>(std::min<std::size_t>(length, 1u << 30));
        while (z_.avail_out > 0 && !done_) {
            z_.next_in = const_cast<Bytef*>(data_.data() + pos_);
            z_.avail_in = static_cast<uInt>(data_.size() - pos_);
            const Bytef* before = z_.next_in;
            int rc = inflate(&z_, Z_NO_FLUSH);
            // pos_ advances by what inflate consumed, so the next call resumes there and, after
            // the stream end, pos_ sits on the trailer.
            pos_ += static_cast<std::size_t>(z_.next_in - before);
            if (rc == Z_STREAM_END) {
                finish();
            } else if (rc != Z_OK) {
                throw Error(std::string("inflate: ") + (z_.msg ? z_.msg : "data error"));
            } else if (z_.avail_in == 0 && z_.avail_out > 0) {
                throw Error("inflate: unexpected end of data");
            }
        }
        std::size_t produced = static_cast<std::size_t>(reinterpret_cast<char*>(z_.next_out) - out);
        crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(out), static_cast<uInt>(produced));
        total_ += produced;
        // The trailer is checked in the call that returns the last bytes, before the caller sees a
        // 0.
        if (done_) check_trailer();
        return produced;
    }

private:
    void finish() { done_ = true; }
    void check_trailer() {
        if (checked_) return;
        checked_ = true;
        // Fewer than 8 bytes after the deflate data means no trailer, which is reported as a
        // checksum failure.
        if (data_.size() - pos_ < 8) throw Error("CRC32 checksum mismatch");
        auto le32 = [&](std::size_t at) {
            return static_cast<std::uint32_t>(data_[at]) | static_cast<std::uint32_t>(data_[at + 1]) << 8 |
                   static_cast<std::uint32_t>(data_[at + 2]) << 16 | static_cast<std::uint32_t>(data_[at + 3]) << 24;
        };
        if (le32(pos_) != static_cast<std::uint32_t>(crc_)) throw Error("CRC32 checksum mismatch");
        // The isize field holds the length modulo 2^32; casting total_ to 32 bits compares the
        // same value.
        if (le32(pos_ + 4) != static_cast<std::uint32_t>(total_)) throw Error("isize mismatch");
    }

    std::span<const unsigned char> data_;
    std::size_t pos_ = 0;
    z_stream z_;
    uLong crc_ = 0;
    std::uint64_t total_ = 0;
    bool done_ = false;
    bool checked_ = false;
};

// The header is checked here, so a bad member fails when its set is built rather than on its first
// read.
StoredFile::StoredFile(std::string path, std::int32_t size, std::span<const unsigned char> stored)
    : path_(path.starts_with('/') ? std::move(path) : "/" + path), size_(size), stored_(stored) {
    GzipReader::check_header(stored_);
}

StoredFile::~StoredFile() = default;

// The decompressor is made when the file is first read: a set holds hundreds
// of files, and a program reads a few of them.
void StoredFile::rewind() { reader_.reset(); }

// The first read after rewind() builds a fresh reader, which starts again at the first
// decompressed byte.
std::size_t StoredFile::read(char* buffer, std::size_t length) {
    if (!reader_) reader_ = std::make_unique<GzipReader>(stored_);
    return reader_->read(buffer, length);
}

std::string StoredFile::gets_to_end() {
    std::string out;
    char buffer[16384];
    while (std::size_t n = read(buffer, sizeof buffer)) out.append(buffer, n);
    return out;
}

void StoredFile::write(std::string_view) { throw Error("Can't write to EmbedStore::StoredFile"); }

void FileSet::check_not_empty() const {
    if (files_.empty()) throw Error("EmbedStore empty: no files in " + source_dir_);
}

namespace {

// A path as the sets name their files: blanks around it dropped, "/" in front.
std::string set_path(std::string_view path) {
    // For example, " a.xml " becomes "/a.xml".
    std::string wanted(Util::strip(path));
    if (!wanted.starts_with('/')) wanted.insert(wanted.begin(), '/');
    return wanted;
}

[[noreturn]] void no_such_file(std::string_view path) {
    throw NoSuchFileError("get: " + std::string(path) + ": No such file");
}

}  // namespace

// A linear scan with an exact, case-sensitive byte comparison.
bool contains(const FileSet& set, std::string_view path) {
    const std::string wanted = set_path(path);
    for (const auto& file : set.files())
        if (file->path() == wanted) return true;
    return false;
}

// The returned file is the set's own object; rewinding it makes the caller read from the start
// even if it was partly read before.
StoredFile& get(FileSet& set, std::string_view path) {
    const std::string wanted = set_path(path);
    for (const auto& file : set.files()) {
        if (file->path() == wanted) {
            file->rewind();
            return *file;
        }
    }
    no_such_file(path);
}

std::string read_all(FileSet& set, std::string_view path) {
    // One lock covers all sets, because get() resets the reader of a StoredFile that other callers
    // share.
    static std::mutex lock;
    std::lock_guard guard(lock);
    return get(set, path).gets_to_end();
}

// Names are cut at the first dot and then sorted and deduplicated: "/a.xml" and "/a.yaml" both
// give "a", and "/b.tar.gz" gives "b".
std::vector<std::string> file_names(const FileSet& set, bool (*keep)(std::string_view last_component)) {
    std::vector<std::string> names;
    for (const auto& f : set.files()) {
        std::string_view base = f->path();
        if (auto slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
        if (keep(base)) names.emplace_back(base.substr(0, base.find('.')));
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

namespace {

// Each entry's fields are offsets into bytes. A table with no entries throws, and the message
// names dir.
FileSet make_set(const char* bytes, const Generated::Entry* entries, std::size_t count, const char* dir) {
    FileSet set(dir);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& e = entries[i];
        set.add(std::make_unique<StoredFile>(std::string(bytes + e.path_at, e.path_size), e.size,
                                             std::span<const unsigned char>(data + e.data_at, e.length)));
    }
    set.check_not_empty();
    return set;
}

// One file of a set's tables read as read_all() reads it, without making
// the set (a StoredFile per file) to find it.
std::string read_stored(const char* bytes, const Generated::Entry* entries, std::size_t count, std::string_view path) {
    const std::string wanted = set_path(path);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& e = entries[i];
        if (std::string_view(bytes + e.path_at, e.path_size) != wanted) continue;
        // A local StoredFile whose reader is freed on return, so no shared reader state is
        // touched.
        StoredFile file(wanted, e.size, std::span<const unsigned char>(data + e.data_at, e.length));
        return file.gets_to_end();
    }
    no_such_file(path);
}

}  // namespace

}  // namespace EmbedStore

// The sets are filled on first use, which in the programs is start-up.
EmbedStore::FileSet& Lorimel::LexerFiles::set() {
    // Static local initialization runs once, and C++ makes it thread-safe.
    static EmbedStore::FileSet set =
        EmbedStore::make_set(EmbedStore::Generated::lexer_files_bytes, EmbedStore::Generated::lexer_files,
                             EmbedStore::Generated::lexer_files_count,
                             EmbedStore::Generated::lexer_files_dir);
    return set;
}

EmbedStore::FileSet& Palvet::DataFiles::set() {
    static EmbedStore::FileSet set =
        EmbedStore::make_set(EmbedStore::Generated::base16_files_bytes, EmbedStore::Generated::base16_files,
                             EmbedStore::Generated::base16_files_count,
                             EmbedStore::Generated::base16_files_dir);
    return set;
}

// Inflates the file again on every call and builds no FileSet.
std::string Palvet::DataFiles::read(std::string_view path) {
    return EmbedStore::read_stored(EmbedStore::Generated::base16_files_bytes, EmbedStore::Generated::base16_files,
                                   EmbedStore::Generated::base16_files_count, path);
}

EmbedStore::FileSet& Lorimel::ThemeFiles::set() {
    static EmbedStore::FileSet set =
        EmbedStore::make_set(EmbedStore::Generated::theme_files_bytes, EmbedStore::Generated::theme_files,
                             EmbedStore::Generated::theme_files_count,
                             EmbedStore::Generated::theme_files_dir);
    return set;
}

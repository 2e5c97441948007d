#pragma once
// Byte streams the readers and writers work on.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <rastra/errors.hpp>

namespace Rastra {

class InputStream {
public:
    virtual ~InputStream() = default;
    // Reads up to buf.size() bytes; returns how many arrived (fewer only at
    // the end of the data, 0 once it is exhausted).
    virtual size_t read(std::span<uint8_t> buf) = 0;
    // Moves to an absolute position; StreamError "Unable to seek" when the
    // stream cannot.
    virtual void seek(uint64_t pos) = 0;
    virtual uint64_t tell() const = 0;

    // Reads exactly buf.size() bytes or throws EndOfFile.
    void read_full(std::span<uint8_t> buf);
    uint8_t read_u8();
    uint16_t read_u16_be();
    uint16_t read_u16_le();
    uint32_t read_u32_be();
    uint32_t read_u32_le();
    // Skips n bytes by reading them (works on unseekable streams too).
    void skip(uint64_t n);
};

// A view of `size` bytes of another stream from `start` on (an embedded
// image, a TIFF strip); reading never goes past its end.
class LimitedInput : public InputStream {
public:
    LimitedInput(InputStream& in, uint64_t start, uint64_t size) : in_(in), start_(start), size_(size) {
        in_.seek(start_);
    }
    size_t read(std::span<uint8_t> buf) override;
    void seek(uint64_t pos) override;
    uint64_t tell() const override { return pos_; }

private:
    InputStream& in_;
    uint64_t start_, size_, pos_ = 0;
};

// A stream over bytes in memory; owns a copy unless made from a view.
class MemoryInput : public InputStream {
public:
    explicit MemoryInput(std::vector<uint8_t> bytes) : owned_(std::move(bytes)), data_(owned_) {}
    static MemoryInput view(std::span<const uint8_t> bytes) { return MemoryInput(bytes, 0); }

    size_t read(std::span<uint8_t> buf) override;
    void seek(uint64_t pos) override { pos_ = pos; }
    uint64_t tell() const override { return pos_; }
    size_t size() const { return data_.size(); }

    MemoryInput(MemoryInput&& o) noexcept;
    MemoryInput(const MemoryInput&) = delete;
    MemoryInput& operator=(const MemoryInput&) = delete;

private:
    MemoryInput(std::span<const uint8_t> bytes, int) : data_(bytes) {}
    std::vector<uint8_t> owned_;
    std::span<const uint8_t> data_;
    uint64_t pos_ = 0;
};

// A read-only file. Throws IOError when it cannot be opened.
class FileInput : public InputStream {
public:
    explicit FileInput(const std::string& path);
    ~FileInput() override;
    FileInput(const FileInput&) = delete;
    FileInput& operator=(const FileInput&) = delete;

    size_t read(std::span<uint8_t> buf) override;
    void seek(uint64_t pos) override;
    uint64_t tell() const override;

private:
    std::FILE* f_;
};

class OutputStream {
public:
    virtual ~OutputStream() = default;
    // Writes all bytes or throws.
    virtual void write(std::span<const uint8_t> bytes) = 0;
    void write_u32_be(uint32_t v);
};

// Runs `finish` when the scope is left by an exception, so that what a
// writer produced before the failure still reaches its stream. The original
// exception is the one that propagates: a failure of `finish` is dropped.
template <typename Fn>
class FinishOnFailure {
public:
    explicit FinishOnFailure(Fn finish) : finish_(std::move(finish)), pending_(std::uncaught_exceptions()) {}
    ~FinishOnFailure() {
        if (std::uncaught_exceptions() <= pending_) return;
        try {
            finish_();
        } catch (...) {}
    }
    FinishOnFailure(const FinishOnFailure&) = delete;
    FinishOnFailure& operator=(const FinishOnFailure&) = delete;

private:
    Fn finish_;
    int pending_;
};

class MemoryOutput : public OutputStream {
public:
    void write(std::span<const uint8_t> bytes) override { data.insert(data.end(), bytes.begin(), bytes.end()); }
    std::vector<uint8_t> data;
};

// A file opened for writing ("wb": created 0644 or truncated), closed by
// the destructor. Throws IOError when it cannot be opened or written.
class FileOutput : public OutputStream {
public:
    explicit FileOutput(const std::string& path);
    ~FileOutput() override;
    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;

    void write(std::span<const uint8_t> bytes) override;
    // Flushes and closes, reporting a failure (the destructor cannot).
    void close();

private:
    std::FILE* f_;
    std::string path_;
};

// Reads a whole file into memory (IOError when it cannot).
std::vector<uint8_t> read_file_bytes(const std::string& path);

}  // namespace Rastra

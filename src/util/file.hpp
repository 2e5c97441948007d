#pragma once
// Reading whole inputs through file descriptors, with a size cap so that an
// endless device or a huge file cannot exhaust memory.
#include <cstddef>
#include <string>
#include <string_view>

namespace Util {

// Owns a file descriptor and closes it.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A regular file mapped read-only. Reading it touches the page cache's own
// pages, where reading it into memory first clears and then fills as much
// fresh memory as the file is long. Unmapped when dropped. A file that
// someone cuts short while it is mapped makes reading past its new end a bus
// error (SIGBUS): a program that maps files calls
// exit_when_mapped_input_cut_short once it has mapped one.
class MappedFile {
public:
    MappedFile() = default;
    // The first `size` bytes of `fd` (opened for reading). Empty, without an
    // error, when they cannot be mapped or `size` is 0: the caller reads the
    // file instead.
    static MappedFile map(int fd, std::size_t size);
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view view() const { return {static_cast<const char*>(data_), size_}; }
    bool empty() const { return size_ == 0; }

private:
    MappedFile(void* data, std::size_t size) : data_(data), size_(size) {}
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// From now on a bus error (a mapped file cut short while it is read) ends
// the program with status 1 after writing `message` to standard error.
// `message` must stay valid for the rest of the run (a string literal).
void exit_when_mapped_input_cut_short(const char* message);

// Appends everything `fd` delivers to `out`. Returns 0, or errno on a read
// error. Sets `over` and stops when more than `limit` bytes would be held.
int read_all(int fd, std::string& out, std::size_t limit, bool& over);

// Writes all `size` bytes of `data` to `fd`, going on after interrupted and
// short writes. Returns 0, or errno (EIO for a write that took nothing).
int write_all(int fd, const void* data, std::size_t size);

}  // namespace Util

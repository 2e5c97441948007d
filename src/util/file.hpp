#pragma once
// Reading whole inputs through file descriptors, with a size cap so that an
// endless device or a huge file cannot exhaust memory.
#include <cstddef>
#include <string>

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

// Appends everything `fd` delivers to `out`. Returns 0, or errno on a read
// error. Sets `over` and stops when more than `limit` bytes would be held.
int read_all(int fd, std::string& out, std::size_t limit, bool& over);

}  // namespace Util

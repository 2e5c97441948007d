#include "util/file.hpp"

#include <unistd.h>

#include <cerrno>

namespace Util {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

int read_all(int fd, std::string& out, std::size_t limit, bool& over) {
    char buffer[65536];
    over = false;
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) return 0;
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (out.size() + static_cast<std::size_t>(got) > limit) {
            over = true;
            return 0;
        }
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace Util

#include "util/file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>

namespace Util {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

int read_all(int fd, std::string& out, std::size_t limit, bool& over) {
    char buffer[65536];
    over = false;
    // A regular file's size is known: one allocation up front instead of a
    // copy of everything read so far each time the text outgrows its room.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(out.size() + std::min(static_cast<std::size_t>(st.st_size), limit) + 1);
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

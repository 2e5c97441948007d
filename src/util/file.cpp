#include "util/file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdint>

namespace Util {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

int read_all(int fd, std::string& out, std::size_t limit, bool& over) {
    over = false;
    // Read straight into the string, with room for one byte beyond the
    // limit (so that an input over it is noticed). A regular file's size is
    // known: one allocation up front, and no copy through a buffer.
    const std::size_t cap = limit == SIZE_MAX ? limit : limit + 1;
    std::size_t used = out.size();
    std::size_t want = 1 << 16;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        want = std::min(static_cast<std::size_t>(st.st_size), limit) + 1;
    while (true) {
        if (used == out.size()) {
            if (used >= cap) {
                over = true;
                out.resize(std::min(used, limit));
                return 0;
            }
            const std::size_t room = std::max(want, used / 2);
            out.resize(used + std::min(room, cap - used));
            want = room;
        }
        const ssize_t got = ::read(fd, out.data() + used, out.size() - used);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            out.resize(used);
            return err;
        }
        used += static_cast<std::size_t>(got);
    }
    out.resize(used);
    return 0;
}

}  // namespace Util

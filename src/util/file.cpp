#include "util/file.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace Util {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

MappedFile MappedFile::map(int fd, std::size_t size) {
    if (size == 0) return {};
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) return {};
    // Read once from start to end: the kernel may read ahead and drop behind.
    ::madvise(p, size, MADV_SEQUENTIAL);
    return MappedFile(p, size);
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(data_, size_);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        if (data_) ::munmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

namespace {
const char* cut_short_message = "";

void on_bus_error(int) {
    [[maybe_unused]] auto n = ::write(2, cut_short_message, std::strlen(cut_short_message));
    ::_exit(1);
}
}  // namespace

void exit_when_mapped_input_cut_short(const char* message) {
    cut_short_message = message;
    struct sigaction action {};
    action.sa_handler = on_bus_error;
    ::sigaction(SIGBUS, &action, nullptr);
}

int read_all(int fd, std::string& out, std::size_t limit, bool& over) {
    over = false;
    // Bytes go straight into the string's own room (no bounce buffer and
    // copy). A regular file's size is known: room for all of it and one byte
    // more, so that the end is seen in the same allocation; otherwise the
    // room doubles, never beyond one byte past the limit.
    std::size_t used = out.size();
    std::size_t room = 65536;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        room = std::min(static_cast<std::size_t>(st.st_size), limit) + 1;
    if (used > limit) {
        over = true;
        return 0;
    }
    // `want` bytes of room, or one byte past the limit if that comes first.
    auto within_limit = [&](std::size_t want) { return limit - used < want ? limit - used + 1 : want; };
    out.resize(used + within_limit(room));
    while (true) {
        if (used == out.size()) {
            if (used > limit) {
                // One byte more than may be held arrived: drop it.
                out.resize(limit);
                over = true;
                return 0;
            }
            out.resize(used + within_limit(std::max<std::size_t>(used, 65536)));
        }
        const ssize_t got = ::read(fd, out.data() + used, out.size() - used);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            out.resize(used);
            return error;
        }
        used += static_cast<std::size_t>(got);
    }
    out.resize(used);
    if (used > limit) {
        out.resize(limit);
        over = true;
    }
    return 0;
}

int write_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace Util

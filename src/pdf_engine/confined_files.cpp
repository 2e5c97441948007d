#include <pdf_engine/confined_files.hpp>

#include <util/file.hpp>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace PdfEngine {
namespace {

std::optional<std::string> canonical(const std::string& path) {
    if (path.empty()) return std::nullopt;
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;

// Opens `relative` beneath the directory `base_fd` refusing every symbolic
// link, so that a component swapped for a link after the canonical path was
// checked cannot lead outside. Kernels without openat2 get a plain open of
// the canonical path that still refuses a link as its last component.
int open_beneath(int base_fd, const std::string& relative, const std::string& real_path) {
    open_how how{};
    how.flags = kOpenFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, base_fd, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != ENOSYS && errno != EPERM && errno != E2BIG) return -1;
    return ::open(real_path.c_str(), kOpenFlags);
}

}  // namespace

std::optional<ConfinedFile> read_confined_file(const std::string& base_dir, const std::string& path,
                                               std::size_t max_bytes) {
    const std::optional<std::string> base = canonical(base_dir.empty() ? "." : base_dir);
    const std::optional<std::string> real = canonical(path);
    if (!base || !real) return std::nullopt;
    const std::string prefix = *base == "/" ? "/" : *base + "/";
    if (real->size() <= prefix.size() || real->compare(0, prefix.size(), prefix) != 0) return std::nullopt;

    Util::FileDescriptor dir(::open(base->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return std::nullopt;
    Util::FileDescriptor file(open_beneath(dir.get(), real->substr(prefix.size()), *real));
    if (file.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > max_bytes) return std::nullopt;

    ConfinedFile result{*real, {}};
    bool over = false;
    if (Util::read_all(file.get(), result.bytes, max_bytes, over) != 0 || over) return std::nullopt;
    return result;
}

}  // namespace PdfEngine

#include "pdf_engine/math_resources.hpp"

#include <util/file.hpp>
#include <util/strings.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "math_typeset/kit.hpp"

namespace PdfEngine {

// Constant-initialised: a test program may set it from a static initialiser
// of its own, which can run before this file's; a dynamic initialiser here
// would then overwrite the value. A view of static text, since not every
// compiler takes a std::string as a constant initialiser.
constinit std::string_view Testing::build_resource_root;

namespace {

std::string program_directory() {
    char buf[1024];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash);
}

// FNV-1a over every path and content: the name of the extracted directory,
// so that programs with the same tree share one copy and a changed tree
// gets a new one.
std::string content_hash() {
    Util::StableHash hash;
    // Each piece is followed by a byte no path ends in, so that moving bytes
    // between a path and its content changes the name.
    const std::string_view end("\xFF", 1);
    for (unsigned i = 0; i < math_res_files_count; ++i) {
        const MathResFile& f = math_res_files[i];
        hash.feed(f.path).feed(end);
        hash.feed(std::string_view(reinterpret_cast<const char*>(f.data), f.size)).feed(end);
    }
    const std::uint64_t h = hash.value();
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// A directory that only this user can reach: not a symbolic link, owned by
// us, no access for group or others.
bool private_directory(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

bool make_private_directory(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return private_directory(path);
}

bool same_content(int fd, const MathResFile& f) {
    std::vector<unsigned char> buf(static_cast<std::size_t>(f.size) + 1);
    std::size_t got = 0;
    for (;;) {
        ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (got == buf.size()) break;
    }
    return got == f.size && std::memcmp(buf.data(), f.data, f.size) == 0;
}

// Writes one file below the root, never through a symbolic link; a file
// already there with the same bytes is kept.
bool write_file(const std::string& root, const MathResFile& f) {
    std::string rel = f.path;
    if (rel.empty() || rel[0] == '/' || rel.find("..") != std::string::npos) return false;
    for (std::size_t at = rel.find('/'); at != std::string::npos; at = rel.find('/', at + 1))
        if (!make_private_directory(root + "/" + rel.substr(0, at))) return false;
    const std::string path = root + "/" + rel;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        bool same = same_content(fd, f);
        ::close(fd);
        if (same) return true;
    }
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = Util::write_all(fd, f.data, f.size) == 0;
    if (::close(fd) != 0) ok = false;
    return ok;
}

std::once_flag math_init_flag;
bool math_ready = false;

void init_math_resources() {
    std::vector<std::string> candidates;
    if (const char* env = std::getenv("QUENZA_MATH_RES")) candidates.emplace_back(env);
    if (std::string dir = program_directory(); !dir.empty()) candidates.push_back(dir + "/../share/tavrin/math-res");
    if (!Testing::build_resource_root.empty()) candidates.emplace_back(Testing::build_resource_root);
    candidates.emplace_back("/usr/share/tavrin/math-res");
    candidates.emplace_back("/usr/local/share/tavrin/math-res");
    std::string root;
    for (const std::string& c : candidates) {
        root = marked_resource_root(c);
        if (!root.empty()) break;
    }
    if (root.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        root = extract_math_resources(tmp && *tmp ? tmp : "/tmp");
    }
    if (root.empty()) {
        std::fprintf(stderr, "quenza: math resources not found, math rendering disabled\n");
        return;
    }
    try {
        tex::LaTeX::init(root);
        math_ready = true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quenza: math init failed: %s\n", e.what());
    }
}

}  // namespace

std::string marked_resource_root(const std::string& candidate) {
    if (candidate.empty()) return {};
    struct stat st {};
    std::string marker = candidate + "/" + tex::ROOT_MARKER;
    if (::stat(marker.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return candidate;
}

std::string extract_math_resources(const std::string& base) {
    const std::string root = base + "/quenza-mathres-" + content_hash();
    if (!make_private_directory(root)) return {};
    for (unsigned i = 0; i < math_res_files_count; ++i)
        if (!write_file(root, math_res_files[i])) return {};
    return root;
}

bool math_available() {
    std::call_once(math_init_flag, init_math_resources);
    return math_ready;
}

}  // namespace PdfEngine

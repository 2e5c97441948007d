/*
 * Creates a uniquely named directory under the given parent, TMPDIR or /tmp with mkdtemp, and
 * removes the whole tree on destruction.
 */
#include "util/temp_dir.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace Util {

TempDir::TempDir(std::string_view prefix) : TempDir(prefix, {}) {}

TempDir::TempDir(std::string_view prefix, std::string_view parent) {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = !parent.empty() ? std::string(parent) : tmp && *tmp ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string templ = base + "/" + std::string(prefix) + "XXXXXX";
    // mkdtemp creates the directory with mode 0700.
    if (::mkdtemp(templ.data())) path_ = templ;
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace Util

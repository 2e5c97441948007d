#pragma once
// A private temporary directory (mode 0700, under TMPDIR or /tmp) that is
// removed with everything in it when its owner goes.
#include <string>
#include <string_view>

namespace Util {

class TempDir {
public:
    // "<TMPDIR>/<prefix>XXXXXX"; ok() tells whether it could be made.
    explicit TempDir(std::string_view prefix);
    // "<parent>/<prefix>XXXXXX" (TMPDIR or /tmp when parent is empty).
    TempDir(std::string_view prefix, std::string_view parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace Util

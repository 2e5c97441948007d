// Lexical path normalisation, shared by the static files (which keep a
// trailing "/" to tell a directory request) and the print path's local
// images (which drop it before asking the file system).
#include <gtest/gtest.h>

#include <string>

#include "util/path.hpp"

namespace {

TEST(NormalizePath, TableOfCases) {
    struct Case {
        const char* path;
        const char* dropped;
        const char* kept;
    } cases[] = {
        {"", "/", "/"},
        {"/", "/", "/"},
        {"//", "/", "/"},
        {"///a//b", "/a/b", "/a/b"},
        {"/a/../b", "/b", "/b"},
        {"/../../../etc/passwd", "/etc/passwd", "/etc/passwd"},
        {"/a/./b/", "/a/b", "/a/b/"},
        {"/a/b//", "/a/b", "/a/b/"},
        {"/a/b/..", "/a", "/a"},
        {"/a/b/../", "/a", "/a/"},
        {"/a/b/../../..", "/", "/"},
        {"/a/b/../../../", "/", "/"},
        {"/./.", "/", "/"},
        {"a/b", "/a/b", "/a/b"},  // relative input is read against "/"
        {"/...", "/...", "/..."},
        {"/a..b/.c", "/a..b/.c", "/a..b/.c"},
        {"/a b/%2e%2e", "/a b/%2e%2e", "/a b/%2e%2e"},  // no decoding here
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Util::normalize_path(c.path), c.dropped) << c.path;
        EXPECT_EQ(Util::normalize_path(c.path, Util::TrailingSlash::drop), c.dropped) << c.path;
        EXPECT_EQ(Util::normalize_path(c.path, Util::TrailingSlash::keep), c.kept) << c.path;
    }
}

}  // namespace

/*
 * Tests read_all and MappedFile. read_all reads a descriptor to its end, appends to a string up to
 * a byte limit, sets an over flag when input remains past that limit, and returns an errno value.
 * Each size is read both from a temporary regular file and from a pipe fed by a thread in pieces.
 * A helper first writes the file, then opens it, reads it, and removes it. The MappedFile test
 * checks the view, moves, and what an unmappable descriptor gives.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

#include "util/file.hpp"

namespace {

// Some text of `n` bytes that is not the same all through.
std::string sample(std::size_t n) {
    std::string s(n, '\0');
    // The i / 251 term shifts the pattern every 251 bytes. At i = 251, (1757 + 1) % 26 = 16 gives
    // 'q' where 1757 % 26 alone would give 'p'.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

// A temporary regular file holding `text`, removed with the object.
class TempFile {
public:
    explicit TempFile(const std::string& text) {
        // mkstemp fills the XXXXXX in the buffer in place, so path_ is read only after the call.
        char name[] = "/tmp/util_file_test_XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) throw std::runtime_error("mkstemp failed");
        path_ = name;
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            // The loop handles short writes. A failed write ends it and leaves the file shorter
            // than `text`.
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    ~TempFile() { ::unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct Read {
    int error;
    bool over;
    std::string text;
};

// `before` seeds the string so that a test can check appending. The descriptor is declared after
// the file, so it closes before the file is unlinked.
Read read_file(const std::string& text, std::size_t limit, std::string before = {}) {
    TempFile file(text);
    Util::FileDescriptor fd(::open(file.path().c_str(), O_RDONLY | O_CLOEXEC));
    Read r{0, false, std::move(before)};
    r.error = Util::read_all(fd.get(), r.text, limit, r.over);
    return r;
}

// Through a pipe, written by a thread in small pieces, so that the reader
// sees several reads of unknown total size.
Read read_pipe(const std::string& text, std::size_t limit) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // Each write is at most 10000 bytes. Closing the write end is what gives the reader end of
    // input.
    std::thread writer([&] {
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(fds[1], text.data() + done, std::min<std::size_t>(text.size() - done, 10000));
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
    });
    Read r{0, false, {}};
    r.error = Util::read_all(fds[0], r.text, limit, r.over);
    // A reader that stopped at the limit leaves the writer blocked: drain.
    char sink[4096];
    // Read until end of input or error so the writer can finish, and join it before closing the
    // read end.
    while (::read(fds[0], sink, sizeof sink) > 0) {}
    writer.join();
    ::close(fds[0]);
    return r;
}

}  // namespace

TEST(ReadAll, WholeInputWithinTheLimit) {
    struct Case {
        std::size_t size;
        std::size_t limit;
    } cases[] = {{0, 100}, {1, 1}, {65535, 1 << 20}, {65536, 65536}, {300001, 1 << 20}, {300001, SIZE_MAX}};
    for (const auto& c : cases) {
        const std::string text = sample(c.size);
        for (const Read& r : {read_file(text, c.limit), read_pipe(text, c.limit)}) {
            EXPECT_EQ(r.error, 0) << c.size;
            EXPECT_FALSE(r.over) << c.size;
            EXPECT_TRUE(r.text == text) << c.size << " bytes read as " << r.text.size();
        }
    }
}

TEST(ReadAll, OverTheLimitStopsWithinIt) {
    for (std::size_t size : {65537u, 200000u}) {
        const std::string text = sample(size);
        // Every limit here is below the size, so over must be set and the string can hold at most
        // the limit.
        for (std::size_t limit : {std::size_t(0), std::size_t(65536), size - 1}) {
            for (const Read& r : {read_file(text, limit), read_pipe(text, limit)}) {
                EXPECT_EQ(r.error, 0);
                EXPECT_TRUE(r.over) << size << " against " << limit;
                EXPECT_LE(r.text.size(), limit);
            }
        }
    }
}

TEST(ReadAll, AppendsToWhatTheStringHolds) {
    const Read r = read_file(sample(1000), 1500, "head:");
    EXPECT_FALSE(r.over);
    EXPECT_EQ(r.text, "head:" + sample(1000));
    // The limit counts what was there before.
    const Read full = read_file(sample(1000), 1000, "head:");
    EXPECT_TRUE(full.over);
    EXPECT_LE(full.text.size(), 1000u);
}

TEST(ReadAll, ReadErrorIsReported) {
    std::string text = "kept";
    bool over = false;
    // Reading a directory fails with EISDIR, and the string keeps what it held.
    Util::FileDescriptor fd(::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(Util::read_all(fd.get(), text, 100, over), EISDIR);
    EXPECT_EQ(text, "kept");
}

// A mapping shows the file's bytes until it is dropped; moving it hands the
// bytes on; what cannot be mapped (nothing to map, no file) is empty.
TEST(MappedFile, ViewsTheFileOrNothing) {
    const std::string text = sample(300001);
    TempFile file(text);
    Util::FileDescriptor fd(::open(file.path().c_str(), O_RDONLY | O_CLOEXEC));
    Util::MappedFile mapped = Util::MappedFile::map(fd.get(), text.size());
    ASSERT_FALSE(mapped.empty());
    EXPECT_TRUE(mapped.view() == text);
    Util::MappedFile moved = std::move(mapped);
    EXPECT_TRUE(mapped.empty());
    EXPECT_TRUE(moved.view() == text);
    // Assigning a new mapping replaces the one `moved` held. A mapping of 10 bytes shows only the
    // file's first 10.
    moved = Util::MappedFile::map(fd.get(), 10);
    EXPECT_EQ(moved.view(), text.substr(0, 10));
    EXPECT_TRUE(Util::MappedFile::map(fd.get(), 0).empty());
    EXPECT_TRUE(Util::MappedFile::map(-1, 100).empty());
    Util::FileDescriptor dir(::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(Util::MappedFile::map(dir.get(), 100).empty());
}

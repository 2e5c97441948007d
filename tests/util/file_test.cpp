// Util::read_all: whole inputs from regular files and pipes, the size cap,
// and text appended after what the string already holds.
#include <util/file.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// A temporary file holding `content`, removed at the end.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string& content) {
        char name[] = "/tmp/util-file-test-XXXXXX";
        int fd = ::mkstemp(name);
        EXPECT_GE(fd, 0);
        path = name;
        EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        ::close(fd);
    }
    ~TempFile() { std::remove(path.c_str()); }
};

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
    return s;
}

struct Read {
    int err;
    bool over;
    std::string text;
};

Read read_file(const std::string& path, std::size_t limit, std::string start = {}) {
    Util::FileDescriptor fd(::open(path.c_str(), O_RDONLY));
    Read r{0, false, std::move(start)};
    r.err = Util::read_all(fd.get(), r.text, limit, r.over);
    return r;
}

// The same bytes through a pipe, written by another thread in pieces.
// (A reader that stops at the limit closes the pipe under the writer.)
Read read_pipe(const std::string& content, std::size_t limit) {
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
        for (std::size_t at = 0; at < content.size();) {
            ssize_t n = ::write(fds[1], content.data() + at, std::min<std::size_t>(content.size() - at, 7000));
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
    });
    Read r{0, false, {}};
    {
        Util::FileDescriptor in(fds[0]);
        r.err = Util::read_all(in.get(), r.text, limit, r.over);
    }
    writer.join();
    return r;
}

TEST(UtilReadAll, WholeInputsUpToTheLimit) {
    struct Case {
        std::size_t size;
        std::size_t limit;
        bool over;
    };
    for (const Case& c : {Case{0, 100, false}, Case{1, 1, false}, Case{100, 100, false}, Case{101, 100, true},
                          Case{200000, 200000, false}, Case{200001, 200000, true}, Case{300000, SIZE_MAX, false}}) {
        const std::string content = pattern(c.size);
        TempFile file(content);
        const Read f = read_file(file.path, c.limit);
        EXPECT_EQ(f.err, 0);
        EXPECT_EQ(f.over, c.over) << c.size << " / " << c.limit;
        if (!c.over) {
            EXPECT_EQ(f.text, content) << c.size;
        }
        const Read p = read_pipe(content, c.limit);
        EXPECT_EQ(p.err, 0);
        EXPECT_EQ(p.over, c.over) << "pipe " << c.size;
        if (!c.over) {
            EXPECT_EQ(p.text, content) << "pipe " << c.size;
        }
    }
}

TEST(UtilReadAll, AppendsToWhatIsThereAndReportsErrors) {
    TempFile file("world");
    const Read r = read_file(file.path, 100, "hello ");
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.text, "hello world");
    // The limit counts what the string held before.
    EXPECT_TRUE(read_file(file.path, 8, "hello ").over);

    std::string text = "kept";
    bool over = false;
    EXPECT_EQ(Util::read_all(-1, text, 100, over), EBADF);
    EXPECT_EQ(text, "kept");
}

}  // namespace

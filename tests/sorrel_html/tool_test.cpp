// sorrel-html end to end: the real program on real input.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct Result {
    int status;
    std::string out;
};

// How the program gets its input: the file itself, a pipe (no size known up
// front), or the file with its first line already read by someone else.
enum class Feed { File, Pipe, AfterFirstLine };

Result run(const std::string& args, const std::string& input, Feed feed = Feed::File) {
    auto dir = std::filesystem::temp_directory_path() / ("sorrel-html-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto in = dir / "in.md";
    std::ofstream(in, std::ios::binary) << input;
    std::string program = std::string(QUENZA_BIN_DIR) + "/sorrel-html " + args;
    std::string cmd = feed == Feed::Pipe             ? "cat " + in.string() + " | " + program
                      : feed == Feed::AfterFirstLine ? "{ read -r first; " + program + "; } < " + in.string()
                                                     : program + " < " + in.string();
    cmd += " 2>&1";
    Result r{-1, {}};
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
        int st = ::pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    std::filesystem::remove_all(dir);
    return r;
}

}  // namespace

TEST(SorrelHtmlTool, FlagsReachTheRenderer) {
    struct Case {
        std::string args, input, want_piece, unwanted_piece;
    } cases[] = {
        {"", "<div>x</div>\n", "<div>x</div>\n", "omitted"},
        {"--safe", "<div>x</div>\n", "<!-- raw HTML omitted -->\n", "<div>"},
        {"--gfm", "| a |\n|---|\n", "<table>", "<p>"},
        {"", "| a |\n|---|\n", "<p>", "<table>"},
        {"--smart --autolink --emoji --tagfilter", "```\nx\n```\n", "<pre><code>x\n</code></pre>\n", "error"},
    };
    for (const auto& c : cases) {
        Result r = run(c.args, c.input);
        EXPECT_EQ(r.status, 0) << c.args;
        EXPECT_NE(r.out.find(c.want_piece), std::string::npos) << c.args << ": " << r.out;
        EXPECT_EQ(r.out.find(c.unwanted_piece), std::string::npos) << c.args << ": " << r.out;
    }
}

TEST(SorrelHtmlTool, EmptyInputAndBadOption) {
    EXPECT_EQ(run("", "").out, "");
    Result bad = run("--nope", "x");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("sorrel-html: unknown option: --nope"), std::string::npos);
    EXPECT_NE(bad.out.find("usage: sorrel-html"), std::string::npos);
}

TEST(SorrelHtmlTool, WholeInputFromFileOrPipe) {
    // Longer than any one read, and not a round size: every byte arrives
    // whichever way the input comes, and the output is written out whole.
    std::string md;
    for (int i = 0; md.size() < 300001; ++i) md.append("para ").append(std::to_string(i)).append(" *x*\n\n");
    md.append("last line");
    Result from_file = run("", md), from_pipe = run("", md, Feed::Pipe);
    EXPECT_EQ(from_file.status, 0);
    EXPECT_EQ(from_pipe.status, 0);
    EXPECT_EQ(from_file.out, from_pipe.out);
    EXPECT_EQ(from_file.out.substr(0, 25), "<p>para 0 <em>x</em></p>\n");
    EXPECT_TRUE(from_file.out.ends_with("<p>last line</p>\n")) << from_file.out.substr(from_file.out.size() - 40);
}

TEST(SorrelHtmlTool, FileInputStartsWhereTheReadingStands) {
    // Whatever reads the whole file (or maps it) must start at the file's
    // current position, not at its first byte.
    Result r = run("", "# skipped\nkept *x*\n", Feed::AfterFirstLine);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "<p>kept <em>x</em></p>\n");
}

TEST(SorrelHtmlTool, FailedWriteIsAnError) {
    Result r = run("> /dev/full", "# x\n");
    EXPECT_EQ(r.status, 1);
}

// The program through pipes: messages, exit statuses, options from the
// command line, the environment and the configuration file, and the exact
// bytes of a rendered document.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "sorrel/parser/block.hpp"
#include "tavrin/cli.hpp"
#include "tavrin/pager.hpp"
#include "tavrin/usage.hpp"
#include "tavrin/usage_read_ahead.hpp"
#include "parley/read_ahead.hpp"

namespace {

namespace fs = std::filesystem;

struct Result {
    int status;
    std::string out;
    std::string err;
};

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/tavrin-cli-XXXXXX";
        dir = ::mkdtemp(templ);
        write("doc.md", "# Title\n\nalpha beta gamma delta epsilon zeta eta theta iota kappa\n");
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string write(const std::string& name, const std::string& text) {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    // Runs tavrin through the shell with its standard streams on files.
    Result run(const std::string& args, const std::string& env = "", const std::string& input = "") {
        const std::string in = write("stdin", input);
        const std::string cmd = "cd '" + dir.string() + "' && env -u NO_COLOR -u PAGER " + "XDG_CONFIG_HOME='" +
                                dir.string() + "/cfg' " + env + " '" + QUENZA_BIN_DIR + "/tavrin' " + args + " <'" +
                                in + "' >'" + (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
        const int raw = std::system(cmd.c_str());
        Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read("out"), read("err")};
        return r;
    }
    std::string read(const std::string& name) {
        std::ifstream in(dir / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir;
};

TEST_F(Program, VersionHelpAndUsageErrors) {
    Result v = run("--version");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "Tavrin 0.17.0\n");
    Result h = run("--help");
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out, std::string(Tavrin::USAGE) + "\n");
    Result u = run("");
    EXPECT_EQ(u.status, 1);
    EXPECT_NE(u.err.find("tavrin <file>"), std::string::npos) << u.err;
    Result last = run("doc.md --config");
    EXPECT_EQ(last.status, 1);
    EXPECT_EQ(last.out, "");
}

// parley-probe and Parley's own tests read a copy of the usage text, and
// the program is built with the form read ahead from that copy, which it
// uses only for the very text it was made from.
TEST(TavrinUsage, MatchesTheCopyInDataAndTheFormReadAheadFromIt) {
    std::ifstream in(QUENZA_SOURCE_DIR "/data/parley/tavrin.usage", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), Tavrin::USAGE);
    EXPECT_NE(Tavrin::USAGE.back(), '\n');
    EXPECT_EQ(Parley::read_ahead(Tavrin::USAGE), Tavrin::USAGE_READ_AHEAD);
}

TEST_F(Program, ConfigFileNotFound) {
    EXPECT_EQ(run("doc.md --config nope.yml").err, "tavrin: config file not found: nope.yml\n");
    Result empty = run("doc.md --config=");
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "tavrin: config file not found: \n");
}

TEST_F(Program, InputMustBeARegularFile) {
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "sub");
    for (const std::string& name : std::vector<std::string>{"missing.md", "sub", "fifo"}) {
        Result r = run(name);
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err, "tavrin: file not found: " + name + "\n");
        EXPECT_EQ(r.out, "");
    }
    Result piped = run("-", "", "from stdin\n");
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, "  from stdin\n");
}

// Standard input renders the same whether it is a file (which is mapped),
// a pipe, or a file something has already read the start of (only the rest
// is the document).
TEST_F(Program, StandardInputFromAFileAPipeOrPartlyRead) {
    write("long.md", "skipped!# Title\n\n*a **b ***c* d** e* " + std::string(300, 'x') + "\n");
    write("rest.md", read("long.md").substr(8));
    const std::string tavrin = "'" + std::string(QUENZA_BIN_DIR) + "/tavrin' --no-pager --width 40";
    auto shell = [&](const std::string& cmd) {
        const std::string out = (dir / "out").string();
        EXPECT_EQ(std::system(("cd '" + dir.string() + "' && " + cmd + " >'" + out + "'").c_str()), 0) << cmd;
        return read("out");
    };
    const std::string whole = shell(tavrin + " long.md");
    EXPECT_NE(whole.find("Title"), std::string::npos);
    EXPECT_EQ(shell(tavrin + " - <long.md"), whole);
    EXPECT_EQ(shell("cat long.md | " + tavrin + " -"), whole);
    const std::string tail = shell(tavrin + " rest.md");
    EXPECT_NE(tail, whole);
    EXPECT_EQ(shell("(dd bs=8 count=1 of=/dev/null 2>/dev/null; " + tavrin + " -) <long.md"), tail);
}

TEST_F(Program, WidthValues) {
    for (const std::string& bad : std::vector<std::string>{"-5", "8x", "99999999999", "''", "4.5"}) {
        Result r = run("doc.md --width " + bad);
        EXPECT_EQ(r.status, 1) << bad;
        std::string shown = bad == "''" ? "" : bad;
        EXPECT_EQ(r.err, "tavrin: invalid width '" + shown + "'\n");
        EXPECT_EQ(r.out, "");
    }
    const std::string unwrapped = "  # Title\n\n  alpha beta gamma delta epsilon zeta eta theta iota kappa\n";
    const std::string wrapped = "  # Title\n\n  alpha beta gamma delta epsilon zeta\n  eta theta iota kappa\n";
    EXPECT_EQ(run("doc.md --width 0").out, unwrapped);
    EXPECT_EQ(run("doc.md --width -0").out, unwrapped);
    EXPECT_EQ(run("doc.md --width +40").out, wrapped);
    EXPECT_EQ(run("doc.md --width ' 40 '").out, wrapped);
    EXPECT_EQ(run("doc.md", "TAVRIN_WIDTH=40").out, wrapped);
    // Not a terminal and no width: no wrapping.
    EXPECT_EQ(run("doc.md").out, unwrapped);
    fs::create_directories(dir / "cfg" / "tavrin");
    write("cfg/tavrin/config.yml", "width: 40\n");
    EXPECT_EQ(run("doc.md").out, wrapped);
    write("cfg/tavrin/config.yml", "width: true\n");
    EXPECT_EQ(run("doc.md").out, unwrapped);
}

TEST_F(Program, ColourOnlyWhenForcedThroughAPipe) {
    EXPECT_EQ(run("doc.md").out.find('\x1b'), std::string::npos);
    Result forced = run("doc.md --color", "NO_COLOR=1");
    EXPECT_EQ(forced.out,
              "  \x1b[36;1;4mTitle\x1b[39;22;24m\n\n  alpha beta gamma delta epsilon zeta eta theta iota kappa\n");
    Result themed = run("doc.md -c -t monokai -w 30");
    EXPECT_EQ(themed.out,
              "  \x1b[38;2;102;217;239;1;4mTitle\x1b[39;22;24m\n\n  alpha beta gamma delta\n"
              "  epsilon zeta eta theta iota\n  kappa\n");
    Result unknown = run("doc.md --theme no-such-theme");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "tavrin: get: /no-such-theme.yaml: No such file\n");
}

TEST_F(Program, BlockDocumentExactBytes) {
    write("blocks.md", "Intro line\n\n- one\n- two\n\n3. three\n4. four\n\n> quoted\n\n```\nraw   code\n```\n\n---\n");
    Result r = run("blocks.md --color --width 30");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "  Intro line\n"
              "  \u2022  one\n"
              "  \u2022  two\n"
              "  3.  three\n"
              "  4.  four\n"
              "  \u2502\n"
              "  \u2502 \x1b[37;3mquoted\x1b[39;23m\n"
              "\n"
              "    raw   code\n"
              "\n"
              "  ----------------------------\n");
}

TEST_F(Program, HyphenationLanguageIsCheckedOnlyWhenAsked) {
    EXPECT_EQ(run("doc.md --language xx").status, 0);
    Result r = run("doc.md --hyphenate --language xx");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("tavrin: ", 0), 0u) << r.err;
}

TEST_F(Program, HyphenationEndToEnd) {
    {
        Sorrel::Options options;
        options.gfm = true;
        Sorrel::Parser::Block parser(options);
        auto probe = parser.parse("word\n");
        if (!probe->first_child() || !probe->first_child()->first_child())
            GTEST_SKIP() << "paragraph text is not parsed into inline nodes in this build";
    }
    write("words.md", "characterization internationalization\n");
    Result plain = run("words.md -w 16");
    EXPECT_EQ(plain.out, "  characterization\n  internationalization\n");
    Result hyphenated = run("words.md -w 16 --hyphenate");
    EXPECT_EQ(hyphenated.status, 0);
    EXPECT_NE(hyphenated.out.find("-\n"), std::string::npos) << hyphenated.out;
    EXPECT_EQ(hyphenated.out.find("\u00AD"), std::string::npos);
    for (std::size_t start = 0, nl; (nl = hyphenated.out.find('\n', start)) != std::string::npos; start = nl + 1)
        EXPECT_LE(nl - start, 16u) << hyphenated.out;
    // Without a width nothing is hyphenated.
    EXPECT_EQ(run("words.md --hyphenate").out, "  characterization internationalization\n");
}

TEST_F(Program, MathEndToEnd) {
    write("math.md", "Area $x^2$ costs $5 and $6, keep \uE0003\uE001 as written.\n");
    Result math = run("math.md");
    EXPECT_EQ(math.status, 0) << math.err;
    EXPECT_EQ(math.out, "  Area x\u00B2 costs $5 and $6, keep \uE0003\uE001 as written.\n");
}

// Crystal blocks go through the dedicated lexer; a block it cannot finish
// (a heredoc left open) comes out plain and the blocks after it are still
// highlighted.
TEST_F(Program, CrystalBlocksEndToEnd) {
    write("crystal.md",
          "```crystal\nputs \"hi #{name}\" # greet\n```\n\n"
          "```cr\nx = <<-EOS\nopen\n```\n\n"
          "```cr\n:ok\n```\n");
    Result r = run("crystal.md --color --code-theme monokai");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string string_colour = "\x1b[38;2;230;219;116m";
    EXPECT_NE(r.out.find(string_colour + "hi \x1b[39m" + string_colour + "#{\x1b[39m"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\x1b[38;2;117;113;94m# greet\x1b[39m"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n    x = <<-EOS\n    open\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(string_colour + ":ok\x1b[39m"), std::string::npos) << r.out;
}

// No run loads the XML library: the lexer definitions and the code themes
// written in XML are built in compact form, and the program holds no XML
// reader. Its file names no XML library, neither one to be loaded with it
// nor one to be opened later (the reader's only way in), which holds however
// it is linked: a static program has no loader whose trace could tell.
// Highlighting still works, in the colours a theme written in XML gives.
TEST_F(Program, HoldsNoXmlReader) {
    std::ifstream in(std::string(QUENZA_BIN_DIR) + "/tavrin", std::ios::binary);
    const std::string program{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GT(program.size(), 0u);
    EXPECT_EQ(program.find("libxml2"), std::string::npos);

    write("code.md", "# Code\n\n```python\nif x == 1:  # one\n    pass\n```\n");
    const Result plain = run("code.md --width 60");
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find("if x == 1:  # one"), std::string::npos) << plain.out;
    const Result coloured = run("code.md --width 60 --color");
    ASSERT_EQ(coloured.status, 0) << coloured.err;
    EXPECT_NE(coloured.out.find("\x1b["), std::string::npos) << coloured.out;
    // monokai is written in XML: its operator colour, which neither the
    // default theme nor the base16 scheme of that name has.
    const Result themed = run("code.md --width 60 --color --code-theme monokai");
    ASSERT_EQ(themed.status, 0) << themed.err;
    EXPECT_NE(themed.out.find("\x1b[38;2;249;38;114m==\x1b[39m"), std::string::npos) << themed.out;
    EXPECT_EQ(coloured.out.find("\x1b[38;2;249;38;114m=="), std::string::npos) << coloured.out;
}

// The program ends as soon as its output is written, leaving its tree to the
// system: the output must have been flushed and checked by then (a failed
// write is an error, small or large), and input read in one piece from a
// pipe or a file renders the same.
TEST_F(Program, EndsOnlyAfterACheckedWrite) {
    std::string big;
    for (int i = 0; i < 4000; ++i) big += "Paragraph " + std::to_string(i) + " with *some* `code` and [a link](x).\n\n";
    const std::string doc = write("big.md", big);
    const Result from_file = run("big.md --width 60");
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    ASSERT_GT(from_file.out.size(), 150000u);  // more than a pipe or stdio buffer holds
    EXPECT_NE(from_file.out.find("Paragraph 3999 with some code and a link"), std::string::npos);
    const Result from_pipe = run("- --width 60", "", big);
    EXPECT_EQ(from_pipe.status, 0);
    EXPECT_TRUE(from_pipe.out == from_file.out);
    for (const std::string& name : {std::string("doc.md"), std::string("big.md")}) {
        const std::string cmd = "cd '" + dir.string() + "' && '" + QUENZA_BIN_DIR + "/tavrin' " + name +
                                " --no-pager >/dev/full 2>'" + (dir / "err").string() + "'";
        const int raw = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << name;
        EXPECT_EQ(read("err").rfind("tavrin: write error: ", 0), 0u) << name << ": " << read("err");
        const std::string err = read("err");
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one message: " << err;
    }
    // A reader that goes away, where SIGPIPE is ignored (as some services
    // start programs): one message, status 1.
    const std::string script = write("reader-leaves.sh", "cd '" + dir.string() + "' && trap '' PIPE && '" +
                                                             QUENZA_BIN_DIR + "/tavrin' big.md --no-pager 2>err |" +
                                                             " head -c 1 >/dev/null; exit ${PIPESTATUS[0]}\n");
    const int raw = std::system(("bash '" + script + "'").c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw;
    EXPECT_EQ(read("err"), "tavrin: write error: Broken pipe\n");
}

TEST(Pager, LineCountAndCommand) {
    EXPECT_EQ(Tavrin::count_lines(""), 0u);
    EXPECT_EQ(Tavrin::count_lines("a\nb\n"), 2u);
    EXPECT_EQ(Tavrin::count_lines("a\nb"), 2u);
    EXPECT_EQ(Tavrin::count_lines("\n"), 1u);
    EXPECT_EQ(Tavrin::pager_command("less"), "less \"${@}\"");
    EXPECT_EQ(Tavrin::pager_command("less -R"), "less -R");
}

// less shows the colours only with -R: whatever LESS holds, a pager that is
// less (by name, by path or behind a link) gets it on its command line, in
// front of the user's own options; other pagers are run as they are.
TEST_F(Program, PagerThatIsLessPassesColoursThrough) {
    auto executable = [&](const std::string& name) {
        write(name, "#!/bin/sh\n");
        ::chmod((dir / name).c_str(), 0755);
    };
    fs::create_directories(dir / "bin");
    executable("bin/less");
    executable("bin/more");
    write("bin/notes", "not a program\n");
    fs::create_symlink(dir / "bin/less", dir / "bin/pager");
    const std::string path = "/nonexistent:" + (dir / "bin").string();
    const std::string less = (dir / "bin/less").string();
    const struct {
        std::string pager, command;
    } cases[] = {
        {"less", "less -R \"${@}\""},
        {"pager", "pager -R \"${@}\""},
        {less, less + " -R \"${@}\""},
        {"less -S --mouse", "less -R -S --mouse"},
        {"  less\t-S x", "  less -R\t-S x"},
        {"more", "more \"${@}\""},
        {"more -d", "more -d"},
        {"notes", "notes \"${@}\""},
        {"nowhere", "nowhere \"${@}\""},
        {"'less' -S", "'less' -S"},
        {"LESS=x less", "LESS=x less"},
    };
    for (const auto& c : cases) EXPECT_EQ(Tavrin::pager_command_line(c.pager, path), c.command) << c.pager;
    EXPECT_FALSE(Tavrin::runs_less("less", "/nonexistent"));
}

// The output that a pager may show, fed piece by piece as the renderer
// makes it. The pagers here are small shell commands writing to files.
class PagedOutput : public Program {
protected:
    Tavrin::PagedOutput output(const std::string& pager, std::size_t rows) {
        return Tavrin::PagedOutput(pager, rows, [this](std::string_view text) { direct.append(text); });
    }
    // Waits for a file the pager writes to hold `text` (the pager runs
    // beside the test); what it holds last.
    std::string wait_for(const std::string& name, const std::string& text) {
        std::string got;
        for (int i = 0; i < 6000 && (got = read(name)).find(text) == std::string::npos; ++i) ::usleep(10000);
        return got;
    }
    std::string direct;
};

TEST_F(PagedOutput, TextWithinTheRowsIsWrittenDirectly) {
    const std::string pager = "touch '" + (dir / "started").string() + "'; cat >/dev/null";
    auto out = output(pager, 3);
    out.write("  a\n\n  b");
    out.finish();
    EXPECT_EQ(direct, "  a\n\n  b\n");
    EXPECT_FALSE(fs::exists(dir / "started"));
    auto empty = output(pager, 3);
    empty.finish();
    EXPECT_EQ(direct, "  a\n\n  b\n\n");  // an empty text is one line break
}

TEST_F(PagedOutput, LongTextStreamsIntoThePagerBeforeItIsComplete) {
    auto out = output("cat > '" + (dir / "paged").string() + "'", 2);
    out.write("  one\n  two");
    EXPECT_FALSE(fs::exists(dir / "paged"));  // as many lines as rows: held
    out.write("\n  three");
    // The pager has the text so far while more is still to come.
    EXPECT_EQ(wait_for("paged", "three"), "  one\n  two\n  three");
    out.write("\n  four");
    out.finish();
    EXPECT_EQ(read("paged"), "  one\n  two\n  three\n  four");  // no line break added
    EXPECT_EQ(direct, "");
}

TEST_F(PagedOutput, APagerThatQuitsEarlyEndsTheOutputQuietly) {
    // head reads a little and exits 0: the writes that follow fail with
    // EPIPE (SIGPIPE would end the test's process) and the rest is not made.
    auto out = output("head -c 10 >/dev/null", 1);
    const std::string piece(64 * 1024, 'x');
    std::size_t pieces = 0;
    EXPECT_THROW(
        {
            out.write("  a\n  b\n");
            for (; pieces < 4096; ++pieces) out.write("\n" + piece);
        },
        Tavrin::PagerQuit);
    EXPECT_LT(pieces, 4096u);
    EXPECT_EQ(direct, "");
}

TEST_F(PagedOutput, TextAPagerDidNotShowIsWrittenDirectly) {
    for (const std::string pager : {"exit 3", "/nonexistent/pager", "cat >/dev/null; exit 1"}) {
        direct.clear();
        auto out = output(pager, 1);
        out.write("  a\n  b");
        out.write("\n  c");
        out.finish();
        EXPECT_EQ(direct, "  a\n  b\n  c\n") << pager;
    }
    // More held than a pipe takes: the pager has failed before it took it
    // all, and the piece that started it follows what was held.
    {
        direct.clear();
        const std::string line = "  " + std::string(200 * 1024, 'x');
        auto out = output("exit 3", 1);
        out.write(line);
        out.write("\n  b");
        out.finish();
        EXPECT_TRUE(direct == line + "\n  b\n");
    }
    // A pager that fails while the text is still being made: what it was
    // given and the rest go directly, each once.
    direct.clear();
    auto out = output("exit 3", 1);
    out.write("  a\n  b");
    std::size_t pieces = 0;
    const std::string piece = "\n" + std::string(1000, 'y');
    while (pieces < 200 && direct.empty()) out.write(piece), ++pieces;
    out.write("\n  z");
    out.finish();
    std::string expected = "  a\n  b";
    for (std::size_t i = 0; i < pieces; ++i) expected += piece;
    EXPECT_EQ(direct, expected + "\n  z\n");
}

TEST(Width, ParsesNonNegative32BitIntegers) {
    EXPECT_EQ(Tavrin::parse_width("40"), 40);
    EXPECT_EQ(Tavrin::parse_width(" +40 "), 40);
    EXPECT_EQ(Tavrin::parse_width("-0"), 0);
    EXPECT_EQ(Tavrin::parse_width("2147483647"), 2147483647);
    EXPECT_FALSE(Tavrin::parse_width("2147483648"));
    EXPECT_FALSE(Tavrin::parse_width("+-4"));
    EXPECT_FALSE(Tavrin::parse_width(""));
}

}  // namespace

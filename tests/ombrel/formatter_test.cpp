// The tidy step, input reading, and the ombrel program end to end: its
// messages, exit statuses and output on real files, pipes and devices.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <ombrel/formatter.hpp>
#include <ombrel/mark_renderer.hpp>
#include <ombrel/usage.hpp>
#include <ombrel/usage_read_ahead.hpp>
#include <parley/read_ahead.hpp>
#include <sorrel/parser/block.hpp>

namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "ombrel-test-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name = "") const {
        return name.empty() ? path_.string() : (path_ / name).string();
    }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
        return path(name);
    }

private:
    fs::path path_;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs build/bin/ombrel with `args`, exactly the environment `env`, and
// standard input from `stdin_path`. `while_running` is called after the
// start (to feed a pipe). Killed after ten seconds (status -1).
Outcome ombrel(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& stdin_path = "/dev/null", const std::function<void()>& while_running = {}) {
    TempDir dir;
    const std::string out_path = dir.path("out"), err_path = dir.path("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string program = std::string(QUENZA_BIN_DIR) + "/ombrel";
    std::vector<char*> argv{const_cast<char*>(program.c_str())}, envp;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + program);
    if (while_running) while_running();
    Outcome run;
    int wstatus = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::waitpid(pid, &wstatus, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wstatus, 0);
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    return run;
}

TEST(OmbrelTidy, TrailingSpaceOnlyOutsideVerbatimLines) {
    struct Case {
        std::string in;
        std::vector<std::size_t> verbatim;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"", {}, ""},
        {" \n\t\n  \n", {}, ""},
        {"\n \na  \nb\xC2\xA0\n\n", {}, "a\nb"},
        {"  \n\na \n b \nc \n", {3}, "a\n b \nc"},  // indices count the blank lines at the start
        {"x\n\n\n\ny", {}, "x\n\n\n\ny"},
        {"> \n>  q", {}, ">\n>  q"},
        // Blank lines of white space beyond ASCII; a line with a stray byte
        // is no blank line.
        {"\xE3\x80\x80\n\xC2\xA0 \n\tx", {}, "\tx"},
        {" \xFF\nx", {}, " \xFF\nx"},
        // Every ASCII white space but the line feed may fill a blank line; a
        // control character is no white space.
        {"\v\f\r \t\n \x01\n\nx", {}, " \x01\n\nx"},
        {"\r\n\r\n\x1c\nx", {}, "\x1c\nx"},
        // Cut anywhere (below), these lose white space that ends lines and
        // line feeds that end the text on either side of the cut.
        {"ab \xE3\x80\x80 c\xE3\x80\x80\n\nd  \n  \n\n", {}, "ab \xE3\x80\x80 c\n\nd"},
        {"\n\n  \n\xC2\xA0\n  code  \n \n\nx \n  \n", {4, 5}, "  code  \n \n\nx"},
        {"p\n\n\n \n\t\nq\n", {}, "p\n\n\n\n\nq"},
        {"a\n  \n", {1}, "a\n  "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Ombrel::tidy(c.in, c.verbatim), c.out) << c.in;
        // In pieces: cut in two at every place, and a byte at a time.
        auto in_pieces = [&](const std::vector<std::size_t>& cuts) {
            std::string out;
            Ombrel::Tidier tidier([&out](std::string_view piece) { out.append(piece); });
            std::size_t from = 0;
            for (std::size_t cut : cuts) {
                tidier.feed(std::string_view(c.in).substr(from, cut - from), c.verbatim);
                from = cut;
            }
            tidier.feed(std::string_view(c.in).substr(from), c.verbatim);
            tidier.finish(c.verbatim);
            return out;
        };
        std::vector<std::size_t> every;
        for (std::size_t at = 0; at <= c.in.size(); ++at) {
            EXPECT_EQ(in_pieces({at}), c.out) << c.in << " cut at " << at;
            every.push_back(at);
        }
        EXPECT_EQ(in_pieces(every), c.out) << c.in << " a byte at a time";
    }
}

// The program writes its result as it goes, a piece at a time: the same
// text as written whole, for documents many pieces long whose blocks are
// settled at different times (plain text at once, emphasis and escaped
// brackets once read back, verbatim lines and quote markers moved for an
// HTML block once whole).
TEST(OmbrelFormat, WrittenInPiecesAsWhole) {
    // `part` again and again, to four pieces or more.
    auto repeated = [](const std::string& part) {
        std::string doc;
        while (doc.size() < 4 * Sorrel::Renderer::kPieceSize) doc += part;
        return doc;
    };
    const std::vector<std::pair<const char*, std::string>> docs = {
        {"deep quote of lazy lines", std::string(300, '>') + " a\n" + repeated("b\n")},
        {"quoted blocks", repeated("> para *em* **strong** [x]\\[y\\] $a\\_b$\n>\n> ```\n> code  \n>   \n> ```\n>\n"
                                   "> \t<div>  \n>\n")},
        {"paragraphs with emphasis", repeated("*a* b " + std::string(300, 'c') + "\n\n")},
        {"one paragraph with emphasis", "x\n\n" + repeated("*a* b " + std::string(300, 'c') + "\n") + "\ny\n"},
        // Written with its brackets escaped, then again without.
        {"one paragraph with brackets", "x\n\n" + repeated("a [x] b $c\\_d$\n") + "\ny\n"},
        {"list of code and html", repeated("- x\n\n      indented  \n\n  <p>  \n\n- y\\\n  z\n\n")},
    };
    for (const auto& [name, doc] : docs) {
        Sorrel::Options options;
        options.gfm = true;
        Sorrel::Parser::Block parser(options);
        std::unique_ptr<Sorrel::Node> tree = parser.parse(doc);
        Sorrel::MarkRenderer whole(options);
        whole.note_source(doc);
        whole.note_references(&parser.refmap());
        const std::string text = whole.render(*tree);
        const std::string expected = Ombrel::tidy(text, whole.verbatim_lines());

        Sorrel::MarkRenderer writer(options);
        writer.note_source(doc);
        writer.note_references(&parser.refmap());
        std::string out;
        std::size_t pieces = 0;
        Ombrel::Tidier tidier([&](std::string_view piece) { out.append(piece); });
        writer.render_to(*tree, [&](std::string_view piece) {
            tidier.feed(piece, writer.verbatim_so_far(), writer.verbatim_offset());
            ++pieces;
        });
        tidier.finish(writer.verbatim_so_far(), writer.verbatim_offset());
        EXPECT_EQ(out, expected) << name;
        EXPECT_GE(pieces, 2u) << name;
        EXPECT_EQ(Ombrel::format(std::string_view(doc)), expected) << name;
    }
}

TEST(OmbrelInput, ReadsFilesPipesAndRefusesDirectories) {
    TempDir dir;
    EXPECT_EQ(Ombrel::read_input(dir.write("a.md", "text")), "text");
    EXPECT_THROW(Ombrel::read_input(dir.path("missing.md")), Cli::Error);
    EXPECT_THROW(Ombrel::read_input(dir.path("a.md/x")), Cli::Error);  // a file on the way
    try {
        Ombrel::read_input(dir.path());
        ADD_FAILURE() << "a directory was read";
    } catch (const Cli::Error& e) {
        EXPECT_EQ(std::string(e.what()), "is a directory, not a file: " + dir.path());
    }
    EXPECT_THROW(Ombrel::read_input(dir.write("big.md", std::string(100, 'x')), 10), std::runtime_error);
}

class OmbrelProgram : public ::testing::Test {
protected:
    TempDir home;
    std::vector<std::string> env{"HOME=" + home.path(), "PATH=/usr/bin:/bin"};
};

TEST_F(OmbrelProgram, MessagesAndStatuses) {
    const std::string doc = home.write("doc.md", "# Title\nText\n");
    const std::string dir = home.path();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    const std::vector<Case> cases = {
        {{"--version"}, 0, "Ombrel 0.17.0\n", ""},
        {{doc}, 0, "# Title\n\n\nText\n", ""},
        {{"missing.md"}, 1, "", "ombrel: file not found: missing.md\n"},
        {{dir}, 1, "", "ombrel: is a directory, not a file: " + dir + "\n"},
        {{"--config", "/nowhere/x.yml", doc}, 1, "", "ombrel: config file not found: /nowhere/x.yml\n"},
        {{"--config", "/nowhere/x.yml", "--help"}, 1, "", "ombrel: config file not found: /nowhere/x.yml\n"},
        {{"--config="}, 1, "", "ombrel: config file not found: \n"},
        {{"--config", "/nowhere/a.yml", "--config", home.write("b.yml", "{}\n"), "--version"},
         0,
         "Ombrel 0.17.0\n",
         ""},
    };
    for (const auto& c : cases) {
        const Outcome r = ombrel(c.args, env);
        std::string shown;
        for (auto& a : c.args) shown += a + " ";
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.out, c.out) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
    }
}

TEST_F(OmbrelProgram, HelpAndUsageErrors) {
    const Outcome help = ombrel({"--help"}, env);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, std::string(Ombrel::USAGE) + "\n");
    // "--config" after "--" is an argument like any other: no usage fits.
    const Outcome usage = ombrel({"--", "--config", "x.yml"}, env);
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.out, "");
    EXPECT_NE(usage.err.find("ombrel <file>"), std::string::npos) << usage.err;
    const Outcome none = ombrel({}, env);
    EXPECT_EQ(none.status, 1);
}

// parley-probe and Parley's own tests read a copy of the usage text, and
// the program is built with the form read ahead from that copy, which it
// uses only for the very text it was made from.
TEST(OmbrelUsage, MatchesTheCopyInDataAndTheFormReadAheadFromIt) {
    std::ifstream in(QUENZA_SOURCE_DIR "/data/parley/ombrel.usage", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), Ombrel::USAGE);
    EXPECT_NE(Ombrel::USAGE.back(), '\n');
    EXPECT_EQ(Parley::read_ahead(Ombrel::USAGE), Ombrel::USAGE_READ_AHEAD);
}

TEST_F(OmbrelProgram, VersionFromEnvironmentAndConfiguration) {
    const std::string doc = home.write("doc.md", "x\n");
    // The environment text of a flag reads as a boolean.
    for (const auto& [value, out] : {std::pair{"true", "Ombrel 0.17.0\n"}, std::pair{"1", "Ombrel 0.17.0\n"},
                                     std::pair{"false", "x\n"}, std::pair{"0", "x\n"}}) {
        auto e = env;
        e.push_back(std::string("OMBREL_VERSION=") + value);
        EXPECT_EQ(ombrel({doc}, e).out, out) << value;
    }
    EXPECT_EQ(ombrel({"--config", home.write("on.yml", "version: true\n"), doc}, env).out, "Ombrel 0.17.0\n");
    EXPECT_EQ(ombrel({"--config", home.write("off.yml", "version: false\n"), doc}, env).out, "x\n");
}

TEST_F(OmbrelProgram, StandardInputPipesAndDevices) {
    // Empty and blank input give one line feed.
    EXPECT_EQ(ombrel({"-"}, env).out, "\n");
    const std::string blank = home.write("blank.md", "  \n\n \t\n");
    EXPECT_EQ(ombrel({"-"}, env, blank).out, "\n");
    const std::string quote = home.write("quote.md", "> a\n>\n> b\n");
    EXPECT_EQ(ombrel({"-"}, env, quote).out, "> a\n>\n> b\n");
    EXPECT_EQ(ombrel({"/dev/stdin"}, env, quote).out, "> a\n>\n> b\n");

    // A named pipe is read like a file.
    const std::string fifo = home.path("pipe.md");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Outcome piped =
        ombrel({fifo}, env, "/dev/null", [&] { std::ofstream(fifo, std::ios::binary) << "Setext\n======\n"; });
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, "# Setext\n");
}

TEST_F(OmbrelProgram, CodeAndHtmlKeepTrailingSpaces) {
    const std::string doc = home.write("code.md", "    indented   \n\n<div>  \n</div>\n\n~~~\n```\n~~~\n");
    const Outcome r = ombrel({doc}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "```\nindented   \n```\n\n\n\n<div>  \n</div>\n\n````\n```\n````\n");
}

TEST_F(OmbrelProgram, UnreadableFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
    const std::string doc = home.write("secret.md", "x\n");
    ::chmod(doc.c_str(), 0);
    const Outcome r = ombrel({doc}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("ombrel: Unable to open file '" + doc + "': ", 0), 0u) << r.err;
}

}  // namespace

// sorrel-dump end to end: flags and output format on real input.
#include <sorrel/emoji.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Deleter for the popen stream: the unique_ptr calls pclose instead of fclose, which also waits
// for the child process to exit.
struct PipeCloser {
    void operator()(FILE* f) const { pclose(f); }
};

// Writes `input` to a temp file, runs sorrel-dump from the QUENZA_BIN_DIR directory with `args`
// and stdin redirected from that file, and returns all the tool printed, with stderr merged into
// stdout by "2>&1". `args` is pasted into the shell command unquoted, so callers pass only plain
// flags.
std::string run_dump(const std::string& args, const std::string& input) {
    // Tests may run in parallel: one input file per test and call.
    static int calls = 0;
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // Test name plus a per-process counter keeps paths apart. For example, the second call made in
    // FormatAndFlags writes "sorrel_dump_FormatAndFlags_2.md" under the gtest temp directory.
    std::string in_path = testing::TempDir() + "sorrel_dump_" + info->name() + "_" + std::to_string(++calls) + ".md";
    {
        // The inner scope closes, and so flushes, the stream before the tool reads the file.
        // Binary mode writes the line feeds as given.
        std::ofstream f(in_path, std::ios::binary);
        f << input;
    }
    std::string cmd = std::string(QUENZA_BIN_DIR) + "/sorrel-dump " + args + " < " + in_path + " 2>&1";
    std::unique_ptr<FILE, PipeCloser> pipe(popen(cmd.c_str(), "r"));
    std::string out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe.get())) > 0) out.append(buf.data(), n);
    std::remove(in_path.c_str());
    return out;
}

}  // namespace

TEST(SorrelDump, FormatAndFlags) {
    std::string md = "# Title\n\n```py\nx\t\"q\"\\\n```\n\n- [x] done\n";
    EXPECT_EQ(run_dump("--gfm", md),
              "Document\n"
              "  Heading level=1\n"
              "    Text text=\"Title\"\n"
              "  CodeBlock fenced info=\"py\" text=\"x\\t\\\"q\\\"\\\\\\n\"\n"
              "  List bullet_char=\"-\" checked=true delimiter=0 marker_offset=0 padding=2 start=1 tight=true "
              "type=\"checkbox\"\n"
              "    Item bullet_char=\"-\" checked=true delimiter=0 marker_offset=0 padding=2 start=1 tight=true "
              "type=\"checkbox\"\n"
              "      Paragraph\n"
              "        Text text=\"done\"\n");
    // --pos appends @line:column-line:column ranges. --blocks stops before inline parsing, so the
    // paragraph keeps its raw text, trailing line feed included, instead of Text children.
    EXPECT_EQ(run_dump("--pos --blocks", "> a\n"),
              "Document @1:1-1:3\n  BlockQuote @1:1-1:3\n    Paragraph @1:3-1:3 text=\"a\\n\"\n");
    // --smart puts the quotes in text nodes of their own, while the dash and ellipsis replacements
    // stay inside the surrounding text.
    EXPECT_EQ(
        run_dump("--smart", "\"a\" -- b...\n"),
        "Document\n  Paragraph\n    Text text=\"\xE2\x80\x9C\"\n    Text text=\"a\"\n    Text text=\"\xE2\x80\x9D\"\n"
        "    Text text=\" \xE2\x80\x93 b\xE2\x80\xA6\"\n");
    EXPECT_EQ(run_dump("--blocks", "*a*\n"), "Document\n  Paragraph text=\"*a*\\n\"\n");
    EXPECT_EQ(
        run_dump("--autolink", "see www.ab.cd.\n"),
        "Document\n  Paragraph\n    Text text=\"see \"\n"
        "    Link destination=\"http://www.ab.cd\" title=\"\"\n      Text text=\"www.ab.cd\"\n    Text text=\".\"\n");
    // Without its data package the table is empty and shortcodes stay text.
    EXPECT_EQ(run_dump("--emoji", ":smile:\n"),
              Sorrel::EMOJI_TABLE.empty()
                  ? "Document\n  Paragraph\n    Text text=\":\"\n    Text text=\"smile\"\n    Text text=\":\"\n"
                  : "Document\n  Paragraph\n    Text text=\"\xF0\x9F\x98\x84\"\n");
    // The error goes to whichever stream the tool uses; the merged output lets find() see it
    // either way.
    EXPECT_NE(run_dump("--bogus", "").find("unknown option: --bogus"), std::string::npos);
}

TEST(SorrelDump, SampleDocument) {
    // Reads the whole sample file. The test only checks that each needle occurs, so other nodes in
    // the listing never fail it.
    std::ifstream f(std::string(QUENZA_SOURCE_DIR) + "/data/samples/sample.md", std::ios::binary);
    std::string md((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string out = run_dump("--gfm", md);
    for (const char* needle :
         {"  Alert alert=\"NOTE\"", "  Table has_body=true", "  FootnoteDefinition number=1 ref_count=1 title=\"1\"",
          "info=\"python\"", "type=\"checkbox\"", "Strikethrough",
          "Link destination=\"https://example.org\" title=\"Example\"", "Footnote number=1 ref_index=1 title=\"1\"",
          "Code text=\"code spans\""})
        EXPECT_NE(out.find(needle), std::string::npos) << needle << "\n" << out;
}

// sorrel-dump end to end: flags and output format on real input.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

struct PipeCloser {
    void operator()(FILE* f) const { pclose(f); }
};

std::string run_dump(const std::string& args, const std::string& input) {
    // Tests may run in parallel: one input file per test and call.
    static int calls = 0;
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string in_path = testing::TempDir() + "sorrel_dump_" + info->name() + "_" + std::to_string(++calls) + ".md";
    {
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
              "  Heading level=1 text=\"Title\"\n"
              "  CodeBlock fenced info=\"py\" text=\"x\\t\\\"q\\\"\\\\\\n\"\n"
              "  List bullet_char=\"-\" checked=true delimiter=0 marker_offset=0 padding=2 start=1 tight=true type=\"checkbox\"\n"
              "    Item bullet_char=\"-\" checked=true delimiter=0 marker_offset=0 padding=2 start=1 tight=true type=\"checkbox\"\n"
              "      Paragraph text=\"done\\n\"\n");
    EXPECT_EQ(run_dump("--pos --blocks", "> a\n"),
              "Document @1:1-1:3\n  BlockQuote @1:1-1:3\n    Paragraph @1:3-1:3 text=\"a\\n\"\n");
    EXPECT_EQ(run_dump("--smart", "x\n"), "Document\n  Paragraph text=\"x\\n\"\n");
    EXPECT_NE(run_dump("--bogus", "").find("unknown option: --bogus"), std::string::npos);
}

TEST(SorrelDump, SampleDocument) {
    std::ifstream f(std::string(QUENZA_SOURCE_DIR) + "/data/samples/sample.md", std::ios::binary);
    std::string md((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string out = run_dump("--gfm", md);
    for (const char* needle : {"  Alert alert=\"NOTE\"", "  Table has_body=true", "  FootnoteDefinition title=\"1\"",
                               "info=\"python\"", "type=\"checkbox\""})
        EXPECT_NE(out.find(needle), std::string::npos) << needle << "\n" << out;
}

// End to end: parley-probe run as a process, as a program would be run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support.hpp"

using ParleyTest::read_file;
using ParleyTest::run_process;
using ParleyTest::TempDir;

namespace {

// The paths are joined at compile time from macros the build defines.
const std::string kProbe = QUENZA_BIN_DIR "/parley-probe";
const std::string kTavrin = QUENZA_SOURCE_DIR "/data/parley/tavrin.usage";
const std::string kOmbrel = QUENZA_SOURCE_DIR "/data/parley/ombrel.usage";

// Builds the probe's command line: the usage file, the environment prefix, the config path, then
// the program's own words.
std::vector<std::string> probe(const std::string& usage, const std::string& prefix, const std::string& config,
                               std::vector<std::string> args) {
    std::vector<std::string> argv{kProbe, usage, prefix, config};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The usage section as the probe prints it on a usage error: from "Usage:" up to the first blank
// line, plus a newline.
std::string tavrin_usage_section() {
    std::string doc = read_file(kTavrin);
    std::size_t start = doc.find("Usage:");
    return doc.substr(start, doc.find("\n\n", start) - start) + "\n";
}

}  // namespace

TEST(Probe, PrintsEveryKeyWithItsEffectiveValue) {
    TempDir dir;
    // Config values keep their type: 100 is i32, 5000000000 exceeds 32 bits and becomes i64, 0.25
    // is f64, and a YAML list stays a list.
    std::string config = dir.write("config.yml",
                                   "width: 100\ntheme: [a, b]\ncode-theme: 5000000000\n"
                                   "language: 0.25\nlinks: false\n");
    // The environment wins over the config (TAVRIN_LINKS=true beats links: false); "1", "yes" and
    // "true" read as true, "Off" and an empty value as false, and the lower-case tavrin_version
    // has no effect, so --version stays none.
    auto r = run_process(probe(kTavrin, "TAVRIN", config, {"a.md", "--hyphenate"}),
                         {"TAVRIN_COLOR=1", "TAVRIN_NO_PAGER=yes", "TAVRIN_LINKS=true", "TAVRIN_IMAGES=Off",
                          "TAVRIN_NO_LINKS=", "tavrin_version=1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "<file>=str:\"a.md\"\n"
              "--theme=list:[\"a\", \"b\"]\n"
              "--code-theme=i64:5000000000\n"
              "--links=bool:true\n"
              "--color=bool:true\n"
              "--width=i32:100\n"
              "--hyphenate=bool:true\n"
              "--language=f64:0.25\n"
              "--images=bool:false\n"
              "--no-images=none\n"
              "--no-links=bool:false\n"
              "--no-pager=bool:true\n"
              "--help=none\n"
              "--version=none\n");
}

TEST(Probe, EndingsOfARun) {
    TempDir dir;
    std::string bad_usage = dir.write("bad.usage", "Usage: prog\nExample usage: prog x\n");
    std::string list = dir.write("list.yml", "- a\n");
    // The named pipe gives a config path that exists but is not a regular file.
    ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0600), 0);
    const std::string usage = tavrin_usage_section();
    struct Case {
        std::vector<std::string> argv;
        std::vector<std::string> env;
        int status;
        std::string out;
        std::string err;
    };
    // --help prints the whole usage file with status 0; a bad command line prints the usage
    // section to standard error with status 1; a config that is a list or not a regular file is
    // ignored with a warning; "Example usage:" counts as a second usage section; too few probe
    // arguments exit with 2.
    const Case cases[] = {
        {probe(kTavrin, "TAVRIN", "/none", {"--help"}), {}, 0, read_file(kTavrin) + "\n", ""},
        {probe(kTavrin, "TAVRIN", "/none", {}), {}, 1, "", usage},
        {probe(kTavrin, "TAVRIN", "/none", {"a.md", "-w"}), {}, 1, "", "-w requires argument\n" + usage},
        {probe(kTavrin, "TAVRIN", "/none", {"--print-config", "notes.md"}),
         {"TAVRIN_LINKS=no"},
         0,
         "---\nlinks: false\nlanguage: en\n",
         ""},
        {probe(kTavrin, "TAVRIN", list, {"notes.md", "--print-config"}),
         {},
         0,
         "---\nlanguage: en\n",
         "parley-config: warning: ignoring config file " + list +
             ": the document is not a mapping (it is a sequence)\n"},
        {probe(kTavrin, "TAVRIN", dir.path("fifo"), {"notes.md", "--print-config"}),
         {},
         0,
         "---\nlanguage: en\n",
         "parley-config: warning: ignoring config file " + dir.path("fifo") + ": not a regular file\n"},
        {probe(kOmbrel, "OMBREL", "/none", {"doc.md"}),
         {"OMBREL_VERSION=0"},
         0,
         "<file>=str:\"doc.md\"\n--help=none\n--version=bool:false\n",
         ""},
        {probe(kOmbrel, "OMBREL", "/none", {"doc.md"}),
         {"OMBREL_VERSION=YES"},
         0,
         "<file>=str:\"doc.md\"\n--help=none\n--version=bool:true\n",
         ""},
        {probe(bad_usage, "P", "/none", {}), {}, 1, "", "Error: More than one \"usage:\" (case-insensitive).\n"},
        {{kProbe, kTavrin}, {}, 2, "", "usage: parley-probe USAGEFILE PREFIX CONFIGPATH [ARG...]\n"},
        {probe(dir.path("missing.usage"), "P", "/none", {}),
         {},
         1,
         "",
         "parley-probe: cannot read usage file " + dir.path("missing.usage") + "\n"},
    };
    for (const auto& c : cases) {
        auto r = run_process(c.argv, c.env);
        // The label is the first program word after the config path, or "(no args)" when there is
        // none.
        std::string label = c.argv.size() > 4 ? c.argv[4] : "(no args)";
        EXPECT_EQ(r.status, c.status) << label;
        EXPECT_EQ(r.out, c.out) << label;
        EXPECT_EQ(r.err, c.err) << label;
    }
}

TEST(Probe, WarningComesBeforeTheDump) {
    TempDir dir;
    std::string config = dir.write("config.yml", "a: [\n");
    // merge=true sends standard error into the same stream as standard output, so the expected
    // text checks that the warning comes before the dump.
    auto r = run_process(probe(kTavrin, "TAVRIN", config, {"notes.md", "--print-config"}), {"TAVRIN_THEME=caf\u00e9"},
                         /*merge=*/true);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "parley-config: warning: ignoring config file " + config +
                         ": did not find expected node content at line 2 column 1, while parsing a flow node"
                         " at line 2 column 1\n---\ntheme: caf\u00e9\nlanguage: en\n");
}

TEST(Probe, ClosedStandardOutputIsAnError) {
    // Writing the help into a full device fails; the run reports it.
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/full", kProbe, kTavrin, "T",
                                  "/none",   "-h"};
    auto r = run_process(argv, {});
    // The failed write of the help text turns a run that would end with 0 into status 1, with the
    // system's error text on standard error.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: No space left on device\n");
}

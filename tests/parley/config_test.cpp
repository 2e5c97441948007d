// The configuration merge: typed defaults, the YAML file, the environment,
// the lookup precedence, the dump, and how a run ends.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>

#include "parley/config.hpp"
#include "parley/errors.hpp"
#include "support.hpp"

using namespace Parley;
using ParleyTest::ombrel_usage;
using ParleyTest::show;
using ParleyTest::tavrin_usage;
using ParleyTest::TempDir;
using ParleyTest::WarningLines;

namespace {

// Builds a usage text whose only option, --x, carries the given default text, so each case tests
// one marker alone. The marker keeps a space after the colon: "[default:7]" stores nothing, as
// OnlyLongOptionsWithAnArgument shows.
std::string usage_with_default(const std::string& default_text) {
    return "Usage: prog [--x <x>]\n\nOptions:\n  --x <x>  X [default: " + default_text + "]\n";
}

// Records how one parley_config call ended. Either options came back (returned is true, status
// stays -1) or a ParleyExit was thrown and its status, stream and text were copied. Warnings are
// kept in both cases.
struct Outcome {
    bool returned = false;
    ConfigOptions options;
    int status = -1;
    Stream stream = Stream::Err;
    std::string text;
    std::string warnings;
};

// The default config path does not exist, so the file source is silently absent unless a test
// passes a real path. The environment defaults to empty and the prefix to TAVRIN. Only ParleyExit
// is caught; any other exception fails the test.
Outcome run(std::string_view usage, std::vector<std::string> args,
            const std::string& config = "/nonexistent/parley.yml", Environment env = {},
            std::string_view prefix = "TAVRIN") {
    Outcome out;
    WarningLines warnings;
    try {
        out.options = parley_config(usage, args, config, prefix, env, warnings);
        out.returned = true;
    } catch (const ParleyExit& e) {
        // Every exit seen here must report is_final(). The status, stream and text are still
        // recorded when it does not, so the later checks give their own message.
        EXPECT_TRUE(e.is_final());
        out.status = e.status();
        out.stream = e.stream();
        out.text = e.text();
    }
    // Warnings are read after the try, so a warning about an ignored config file is captured even
    // when the run ends in an exit.
    out.warnings = warnings.str();
    return out;
}

// Usage errors print only the "Usage:" section, which runs up to the first blank line, while help
// prints the whole text. If no blank line follows, find gives npos and substr takes the rest. If
// "Usage:" is missing, substr throws std::out_of_range.
std::string tavrin_usage_section() {
    std::string doc(tavrin_usage);
    std::size_t start = doc.find("Usage:");
    std::size_t end = doc.find("\n\n", start);
    return doc.substr(start, end - start);
}

// Writes the YAML to a temporary file and reads it back, expecting no warnings. An ignored file
// comes back as an empty ConfigMap rather than as no map.
ConfigMap config_from(const std::string& yaml) {
    TempDir dir;
    WarningLines warnings;
    auto map = read_config_file(dir.write("c.yml", yaml), warnings);
    EXPECT_EQ(warnings.str(), "") << yaml;
    return map ? *map : ConfigMap{};
}

}  // namespace

// ---- typed defaults -------------------------------------------------------------

TEST(TypedDefaults, KindsFromTheDefaultText) {
    struct Case {
        const char* text;
        const char* want;  // "" when nothing is stored
    };
    // Only "yes"/"true" spellings, in any case, store a bool, and "no"/"False" store nothing.
    // 3000000000 exceeds the int32 maximum 2147483647, so it becomes i64. "-1" and "1.5.2" stay
    // text. Outer single quotes are stripped only when the text both starts and ends with one:
    // "'x' y" keeps its quotes.
    const Case cases[] = {
        {"80", "i32:80"},
        {"3000000000", "i64:3000000000"},
        {"0.5", "f64:0.5"},
        {"Yes", "bool:true"},
        {"TRUE", "bool:true"},
        {"no", ""},
        {"False", ""},
        {"\"a b\"", "str:\"a b\""},
        {"'x' and 'y'", "str:\"x' and 'y\""},
        {"'x' y", "str:\"'x' y\""},
        {"Monokai", "str:\"Monokai\""},
        {"-1", "str:\"-1\""},
        {"1.5.2", "str:\"1.5.2\""},
    };
    // A null result from find means nothing was stored, which the case table writes as "".
    for (const auto& c : cases) {
        ValueMap d = typed_defaults(usage_with_default(c.text));
        const Value* v = d.find("--x");
        EXPECT_EQ(v ? describe(*v) : "", c.want) << c.text;
    }
}

// Four entries store nothing here: the short option -n, the argumentless --flag, and "[default:7]"
// with no space after the colon. The repeated --z keeps its last default, 2. Of tavrin_usage's
// markers, only --language's is expected to yield a typed default.
TEST(TypedDefaults, OnlyLongOptionsWithAnArgument) {
    ValueMap d = typed_defaults(
        "Usage: p\n\nOptions:\n  -n <n>  N [default: 1]\n  --flag  F [default: true]\n"
        "  --y <y>  Y [default:7]\n  --z <z>  Z [default: 1]\n  --z <z>  Z [default: 2]\n");
    EXPECT_EQ(show(d), "--z=i32:2");
    EXPECT_EQ(show(typed_defaults(tavrin_usage)), "--language=str:\"en\"");
}

// Numeric-looking defaults that cannot be converted end the run with status 1 on stderr. Twenty
// nines exceed the int64 maximum of about 9.2e18, and the non-ASCII digits are refused, not read.
TEST(TypedDefaults, UnconvertibleNumbersEndTheRun) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"99999999999999999999", "Error: Invalid Int64: \"99999999999999999999\"\n"},
        {"\u0661\u0662", "Error: Invalid Int64: \"\u0661\u0662\"\n"},  // Unicode digits
        {"\u0661.\u0665", "Error: Invalid Float64: \"\u0661.\u0665\"\n"},
    };
    for (const auto& c : cases) {
        // The run gets no arguments, so the failure comes from typing the default, not from
        // parsing a command line.
        Outcome o = run(usage_with_default(c.text), {});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.stream, Stream::Err);
        EXPECT_EQ(o.text, c.message);
    }
}

// ---- the configuration file -----------------------------------------------------

TEST(ConfigFile, MappingsAreReadOthersIgnoredWithAWarning) {
    struct Case {
        const char* yaml;
        const char* keys;     // keys read, when the file is used
        const char* warning;  // text after "<path>: ", when it is ignored
    };
    // A repeated key yields one entry, and a broken second document does not matter because only
    // the first is read. Empty and comment-only files parse as null. Keys must be strings, so a
    // bare yes is refused as a boolean. Parser errors are reported with their positions.
    const Case cases[] = {
        {"width: 100\ncode_theme: dark\n", "width code_theme", nullptr},
        {"\"1\": quoted key\n", "1", nullptr},
        {"a: 1\na: 2\n", "a", nullptr},
        {"a: 1\n---\nb: [\n", "a", nullptr},  // only the first document is read
        {"", nullptr, "the document is not a mapping (it is null)"},
        {"# only a comment\n", nullptr, "the document is not a mapping (it is null)"},
        {"- a\n- b\n", nullptr, "the document is not a mapping (it is a sequence)"},
        {"just text\n", nullptr, "the document is not a mapping (it is a string)"},
        {"1: x\n", nullptr, "a key is not a string (an integer 1)"},
        {"yes: x\n", nullptr, "a key is not a string (a boolean true)"},
        {"? [a]\n: x\n", nullptr, "a key is not a string (a sequence [a])"},
        {"a: [\n", nullptr,
         "did not find expected node content at line 2 column 1, while parsing a flow node at line 2 column 1"},
        {"a: b: c\n", nullptr, "mapping values are not allowed in this context at line 1 column 5"},
        {"a: \xff\n", nullptr, "invalid leading UTF-8 octet at byte 3"},
        {"a: *nope\n", nullptr, "found undefined alias nope at line 1 column 4"},
    };
    // One directory serves all cases, and the same file is rewritten each time, so the expected
    // warning text always names the same path.
    TempDir dir;
    for (const auto& c : cases) {
        std::string path = dir.write("config.yml", c.yaml);
        WarningLines warnings;
        auto map = read_config_file(path, warnings);
        if (c.keys) {
            ASSERT_TRUE(map.has_value()) << c.yaml << warnings.str();
            std::string keys;
            // Keys are joined in the map's iteration order. The expected "width code_theme" is not
            // alphabetical, so ConfigMap is expected to keep the file's order.
            for (auto& [k, v] : *map) keys += (keys.empty() ? "" : " ") + k;
            EXPECT_EQ(keys, c.keys);
            EXPECT_EQ(warnings.str(), "");
        } else {
            EXPECT_FALSE(map.has_value()) << c.yaml;
            EXPECT_EQ(warnings.str(), "parley-config: warning: ignoring config file " + path + ": " + c.warning + "\n");
        }
    }
}

// A missing file, a missing parent directory and an empty path all give no map and no warning.
// Absence is normal, not an error.
TEST(ConfigFile, MissingPathIsSilentAndOtherEntriesAreRefused) {
    TempDir dir;
    WarningLines warnings;
    EXPECT_FALSE(read_config_file(dir.path("missing.yml"), warnings).has_value());
    EXPECT_FALSE(read_config_file(dir.path("missing/deeper.yml"), warnings).has_value());
    EXPECT_FALSE(read_config_file("", warnings).has_value());
    EXPECT_EQ(warnings.str(), "");

    // A directory or a FIFO is refused without reading (a FIFO would block).
    ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0600), 0);
    // The temporary directory itself and the FIFO must both be refused with the same "not a
    // regular file" warning.
    for (std::string path : {dir.path(""), dir.path("fifo")}) {
        WarningLines w;
        EXPECT_FALSE(read_config_file(path, w).has_value());
        EXPECT_EQ(w.str(), "parley-config: warning: ignoring config file " + path + ": not a regular file\n");
    }
}

TEST(ConfigFile, HostileDocumentsAreRefused) {
    TempDir dir;
    // Each letter from b to k is a list of ten aliases to the previous letter's list, so counted
    // in full, k alone reaches 10^11 scalars. The source text stays under a kilobyte.
    std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    for (char c = 'b'; c <= 'k'; ++c) {
        std::string prev(1, static_cast<char>(c - 1));
        bomb += std::string(1, c) + ": &" + c + " [*" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" +
                prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + "]\n";
    }
    // Five thousand nested flow sequences on one line; the expected warning names the line and
    // column where nesting was refused.
    std::string deep = "a: " + std::string(5000, '[') + std::string(5000, ']') + "\n";
    struct Case {
        std::string yaml;
        const char* warning;
    };
    const Case cases[] = {
        {bomb, "the document has too many nodes (aliases counted in full)"},
        {deep, "the document nests too deeply at line 1 column 259"},
    };
    for (const auto& c : cases) {
        WarningLines w;
        EXPECT_FALSE(read_config_file(dir.write("c.yml", c.yaml), w).has_value());
        // The check uses find rather than equality, because the warning also carries the "ignoring
        // config file <path>:" prefix.
        EXPECT_NE(w.str().find(c.warning), std::string::npos) << c.warning << " / " << w.str();
    }
    // Aliases within the limits are fine and shared.
    ConfigMap ok = config_from("base: &b [x, y]\ntheme: *b\n");
    ConfigOptions o;
    o.config = ok;
    EXPECT_EQ(describe(o.lookup("--theme")), "list:[\"x\", \"y\"]");
}

// ---- the environment ------------------------------------------------------------

TEST(Environment, PrefixedVariablesBecomeOptionKeys) {
    // Names need the exact prefix plus an underscore, so tavrin_width, TAVRINX_Y and
    // OMBREL_VERSION are skipped. The rest is lowercased with underscores turned into dashes.
    // TAVRIN_Code__Theme lands on --code-theme and replaces a with b. A bare TAVRIN_ gives the key
    // "--", and an empty value is kept.
    Environment env = {
        {"TAVRIN_WIDTH", "100"}, {"TAVRIN_CODE_THEME", "a"}, {"TAVRIN_Code__Theme", "b"}, {"tavrin_width", "7"},
        {"TAVRINX_Y", "1"},      {"TAVRIN_", "dash"},        {"TAVRIN_FOO", ""},          {"OMBREL_VERSION", "1"},
    };
    std::string got;
    for (auto& [k, v] : environment_options(env, "TAVRIN")) got += k + "=" + v + ";";
    // --code-theme appears once, in its first position, holding the later value.
    EXPECT_EQ(got, "--width=100;--code-theme=b;--=dash;--foo=;");
}

TEST(Environment, SnapshotKeepsWhatTheConfigurationReads) {
    // The process environment, changed for the test and put back after it.
    struct Variable {
        const char* name;
        const char* value;
    };
    const Variable set[] = {{"TAVRIN_WIDTH", "100"}, {"TAVRINX_Y", "1"},      {"TAVRIN_", "dash"},
                            {"OMBREL_VERSION", "1"}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"},
                            {"HOMEWARD", "no"},      {"tavrin_width", "7"}};
    // Each old value is saved, or nullopt when the variable was unset, so restoring can unset
    // names the test created.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const auto& v : set) {
        const char* old = std::getenv(v.name);
        saved.emplace_back(v.name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(v.name, v.value, 1);
    }
    // The snapshot is taken and the environment restored before any assertion, so a failing
    // expectation cannot leave the variables changed.
    Environment snap = environment_snapshot("TAVRIN");
    for (const auto& [name, value] : saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

    // A set is compared because the snapshot's order is not what is tested.
    std::set<std::string> got;
    for (const auto& [k, v] : snap) got.insert(k + "=" + v);
    // Kept are the prefixed names plus XDG_CONFIG_HOME and HOME. HOMEWARD, the lowercase name,
    // TAVRINX_Y and OMBREL_VERSION are dropped.
    EXPECT_EQ(got, (std::set<std::string>{"TAVRIN_WIDTH=100", "TAVRIN_=dash", "XDG_CONFIG_HOME=/x", "HOME=/h"}));
}

// ---- lookup ---------------------------------------------------------------------

TEST(Lookup, PrecedenceAndConversions) {
    ConfigOptions base;
    base.args.set("--color", Value{});  // listed flag, not given
    base.args.set("--links", Value{});
    base.args.set("--dry", Value{false});  // flag only the pattern names
    // --width holds text as a parser would store it, so the command line wins with the string
    // "80".
    base.args.set("--width", str_value("80"));
    base.args.set("--theme", Value{});
    base.args.set("-v", Value{std::int32_t{0}});  // counted flag
    base.args.set("<f>", StringList{});           // repeated argument
    base.args.set("<file>", str_value("a.md"));
    // flags names the entries whose environment text is read as on/off. --dry, although not
    // listed, is read the same way because it holds a bool.
    base.flags = {"--color", "--links", "-v"};
    base.defaults.set("--language", str_value("en"));

    struct Case {
        const char* key;
        Environment env;
        const char* yaml;  // configuration file, or nullptr for none
        const char* want;
    };
    // Precedence runs command line, environment, file, default: --width stays "80" over
    // TAVRIN_WIDTH=100 and width: 1. Unknown flag text such as "maybe" stays a string. For -v, "
    // +3 " is trimmed to 3, but 99999999999 exceeds int32 and stays text. List arguments split on
    // commas, trim, and drop empty items, so "a, b,,c " gives three items.
    const Case cases[] = {
        // the command line wins over everything
        {"--width", {{"TAVRIN_WIDTH", "100"}}, "width: 1", "str:\"80\""},
        {"<file>", {}, nullptr, "str:\"a.md\""},
        // listed flags read the usual spellings of on and off
        {"--color", {{"TAVRIN_COLOR", "1"}}, nullptr, "bool:true"},
        {"--color", {{"TAVRIN_COLOR", "Yes"}}, nullptr, "bool:true"},
        {"--color", {{"TAVRIN_COLOR", "TRUE"}}, nullptr, "bool:true"},
        {"--color", {{"TAVRIN_COLOR", "on"}}, nullptr, "bool:true"},
        {"--color", {{"TAVRIN_COLOR", "0"}}, nullptr, "bool:false"},
        {"--color", {{"TAVRIN_COLOR", "No"}}, nullptr, "bool:false"},
        {"--color", {{"TAVRIN_COLOR", "false"}}, nullptr, "bool:false"},
        {"--color", {{"TAVRIN_COLOR", "OFF"}}, nullptr, "bool:false"},
        {"--color", {{"TAVRIN_COLOR", ""}}, nullptr, "bool:false"},
        {"--color", {{"TAVRIN_COLOR", "maybe"}}, nullptr, "str:\"maybe\""},
        // the environment wins over the file, even when it says off
        {"--links", {{"TAVRIN_LINKS", "no"}}, "links: true", "bool:false"},
        {"--dry", {{"TAVRIN_DRY", "Yes"}}, nullptr, "bool:true"},
        {"--dry", {{"TAVRIN_DRY", "0"}}, nullptr, "bool:false"},
        {"--dry", {{"TAVRIN_DRY", "maybe"}}, nullptr, "str:\"maybe\""},
        // options with an argument keep the text
        {"--theme", {{"TAVRIN_THEME", "100"}}, nullptr, "str:\"100\""},
        {"-v", {{"TAVRIN_V", " +3 "}}, nullptr, "i32:3"},
        {"-v", {{"TAVRIN_V", "x"}}, nullptr, "str:\"x\""},
        {"-v", {{"TAVRIN_V", "99999999999"}}, nullptr, "str:\"99999999999\""},
        {"<f>", {{"TAVRIN_<F>", "a, b,,c "}}, nullptr, "list:[\"a\", \"b\", \"c\"]"},
        // configuration file keys and values
        {"--width", {}, "width: 100", "str:\"80\""},
        {"--theme", {}, "theme: 100", "i32:100"},
        {"--theme", {}, "theme: 5000000000", "i64:5000000000"},
        {"--theme", {}, "theme: 1.5", "f64:1.5"},
        {"--theme", {}, "theme: .inf", "f64:.inf"},
        {"--theme", {}, "theme: \"yes\"", "str:\"yes\""},
        {"--links", {}, "links: yes", "bool:true"},
        {"--links", {}, "links: false", "bool:false"},
        {"--theme", {}, "theme: ~", "str:\"\""},
        {"--theme", {}, "theme: [a, 1, true]", "list:[\"a\", \"1\", \"true\"]"},
        {"--theme", {}, "theme: {a: 1, b: [x]}", "str:\"{a: 1, b: [x]}\""},
        {"--theme", {}, "theme: 2024-05-01", "str:\"2024-05-01\""},
        {"--theme", {}, "theme: 0x1F", "i32:31"},
        {"--theme", {}, "theme: 017", "i32:15"},
        {"--code-theme", {}, "code_theme: monokai", "str:\"monokai\""},
        {"--code-theme", {}, "code_theme: b\ncode-theme: a", "str:\"a\""},
        {"--code-theme", {}, "code_theme: b\ncode-theme: a\n--code-theme: z", "str:\"z\""},
        // the file wins over the default, even with an empty value
        {"--language", {}, "language:", "str:\"\""},
        {"--language", {}, nullptr, "str:\"en\""},
        {"--version", {}, nullptr, "none"},
        {"--nothing", {}, "other: 1", "none"},
        // a key without dashes reaches the environment and the file only
        {"width", {{"TAVRIN_WIDTH", "100"}}, nullptr, "str:\"100\""},
        {"width", {}, "width: 100", "i32:100"},
        {"language", {}, nullptr, "none"},
    };
    // Each case starts from a copy of base, so one case's environment or file never reaches the
    // next.
    for (const auto& c : cases) {
        ConfigOptions o = base;
        o.env = environment_options(c.env, "TAVRIN");
        if (c.yaml) o.config = config_from(c.yaml);
        EXPECT_EQ(describe(o.lookup(c.key)), c.want) << c.key << " / " << (c.yaml ? c.yaml : "-");
    }
}

// ---- the dump -------------------------------------------------------------------

TEST(Dump, ValuesKeysAndQuoting) {
    struct Case {
        std::vector<std::pair<std::string, Value>> args;
        const char* want;
    };
    // Dump keys drop leading dashes and turn dashes into underscores. Positionals, commands and
    // command-line false flags are left out. Strings that would read back as another YAML type
    // ("80", yes, ~, null, 0x10, dates, 1.5, 017, .Inf) or are empty get quotes. Floats keep a
    // fraction (2.0), and the key yes is quoted too.
    const Case cases[] = {
        {{}, "--- {}\n"},
        {{{"<file>", str_value("a.md")}, {"cmd", Value{true}}}, "--- {}\n"},
        {{{"--width", str_value("80")}}, "---\nwidth: \"80\"\n"},
        {{{"--width", Value{std::int32_t{80}}}}, "---\nwidth: 80\n"},
        {{{"--big", Value{std::int64_t{-5000000000}}}}, "---\nbig: -5000000000\n"},
        {{{"--ratio", Value{2.0}}, {"--half", Value{0.5}}, {"--inf", Value{-INFINITY}}},
         "---\nratio: 2.0\nhalf: 0.5\ninf: -.inf\n"},
        {{{"--no-pager", Value{true}}, {"--off", Value{false}}}, "---\nno_pager: true\n"},
        {{{"-x", str_value("monokai")},
          {"--e", str_value("")},
          {"--y", str_value("yes")},
          {"--t", str_value("~")},
          {"--n", str_value("null")},
          {"--h", str_value("0x10")},
          {"--d", str_value("2024-05-01")},
          {"--f", str_value("1.5")},
          {"--o", str_value("017")},
          {"--i", str_value(".Inf")}},
         "---\nx: monokai\ne: \"\"\ny: \"yes\"\nt: \"~\"\nn: \"null\"\nh: \"0x10\"\nd: \"2024-05-01\"\n"
         "f: \"1.5\"\no: \"017\"\ni: \".Inf\"\n"},
        {{{"--theme", str_value("caf\u00e9")}}, "---\ntheme: caf\u00e9\n"},
        {{{"--tags", StringList{"a", "80"}}}, "---\ntags:\n- a\n- \"80\"\n"},
        {{{"--yes", Value{true}}}, "---\n\"yes\": true\n"},
        // the same dump key keeps the first place and the last value
        {{{"--foo-bar", str_value("1st")}, {"--w", str_value("w")}, {"--foo_bar", str_value("2nd")}},
         "---\nfoo_bar: 2nd\nw: w\n"},
        // invalid UTF-8 cannot break the writer
        {{{"--bad", str_value("a\xff")}}, "---\nbad: a\xef\xbf\xbd\n"},
    };
    // Each case fills only args, so these dumps reflect the command line alone.
    for (const auto& c : cases) {
        ConfigOptions o;
        for (auto& [k, v] : c.args) o.args.set(k, v);
        EXPECT_EQ(o.to_yaml(), c.want);
    }
    // an empty list on the command line counts as not given; from the file
    // it is a value
    ConfigOptions o;
    o.args.set("--tags", StringList{});
    EXPECT_EQ(o.to_yaml(), "--- {}\n");
    // The file's empty list shows through because the command line's empty list counts as not
    // given.
    o.config = config_from("tags: []\n");
    EXPECT_EQ(o.to_yaml(), "---\ntags: []\n");
}

// The expected keys follow the option order of tavrin_usage, not the file's or the environment's
// order. foo is set by both the file and TAVRIN_FOO yet is missing from the dump, and the
// positional notes.md is left out.
TEST(Dump, KeyOrderFollowsTheUsageNotTheSources) {
    TempDir dir;
    std::string config = dir.write("c.yml", "code_theme: dark\nhyphenate: false\nwidth: 100\nfoo: 1\n");
    Outcome o = run(tavrin_usage, {"notes.md", "--theme", "monokai", "--links", "--print-config"}, config,
                    {{"TAVRIN_NO_PAGER", "yes"}, {"TAVRIN_FOO", "1"}});
    // --print-config ends the run with status 0 and writes the dump to stdout.
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.stream, Stream::Out);
    EXPECT_EQ(o.text,
              "---\ntheme: monokai\ncode_theme: dark\nlinks: true\nwidth: 100\nhyphenate: false\n"
              "language: en\nno_pager: true\n");
}

// ---- how a run ends -------------------------------------------------------------

TEST(ParleyConfig, HelpPrintConfigAndUsageErrors) {
    const std::string help = std::string(tavrin_usage) + "\n";
    const std::string usage = tavrin_usage_section() + "\n";
    const std::string ombrel_help = std::string(ombrel_usage) + "\n";
    struct Case {
        std::string_view doc;
        std::vector<std::string> args;
        Environment env;
        int status;
        Stream stream;
        std::string text;
    };
    // --help, -h and the prefix --he print the full help with status 0, even beside
    // --print-config, but a file argument turns them into a usage error. --print-config works
    // without a file yet fails when repeated or placed after "--". An ambiguous prefix lists its
    // candidates before the usage section.
    const Case cases[] = {
        {tavrin_usage, {"--help"}, {}, 0, Stream::Out, help},
        {tavrin_usage, {"-h"}, {}, 0, Stream::Out, help},
        {tavrin_usage, {"--he"}, {}, 0, Stream::Out, help},
        {tavrin_usage, {"--help", "--print-config"}, {}, 0, Stream::Out, help},
        {ombrel_usage, {"--help"}, {}, 0, Stream::Out, ombrel_help},
        {tavrin_usage, {"README.md", "--help"}, {}, 1, Stream::Err, usage},
        {tavrin_usage, {}, {}, 1, Stream::Err, usage},
        {tavrin_usage, {"a.md", "b.md"}, {}, 1, Stream::Err, usage},
        {tavrin_usage, {"--print-config"}, {}, 1, Stream::Err, usage},
        {tavrin_usage, {"notes.md", "--help", "--print-config"}, {}, 1, Stream::Err, usage},
        {tavrin_usage, {"--", "--print-config"}, {}, 1, Stream::Err, usage},
        {tavrin_usage, {"a.md", "--print-config", "--print-config"}, {}, 1, Stream::Err, usage},
        {tavrin_usage,
         {"--co", "a.md"},
         {},
         1,
         Stream::Err,
         "--co is not a uniq prefix: --code-theme, --color, --config?\n" + usage},
        {tavrin_usage, {"a.md", "--width"}, {}, 1, Stream::Err, "--width requires argument\n" + usage},
        {tavrin_usage, {"a.md", "--config"}, {}, 1, Stream::Err, "--config requires argument\n" + usage},
        {tavrin_usage,
         {"a.md", "--no-pager=yes"},
         {},
         1,
         Stream::Err,
         "--no-pager must not have an argument\n" + usage},
        {tavrin_usage, {"--print-config", "README.md"}, {}, 0, Stream::Out, "---\nlanguage: en\n"},
        {tavrin_usage, {"--version", "--print-config"}, {}, 0, Stream::Out, "---\nlanguage: en\nversion: true\n"},
        {ombrel_usage, {"--version", "--print-config"}, {}, 0, Stream::Out, "---\nversion: true\n"},
        {ombrel_usage, {"notes.md", "--print-config"}, {}, 0, Stream::Out, "--- {}\n"},
        {ombrel_usage,
         {"notes.md", "--print-config"},
         {{"OMBREL_VERSION", "1"}},
         0,
         Stream::Out,
         "---\nversion: true\n"},
        {ombrel_usage,
         {"notes.md", "--print-config"},
         {{"OMBREL_VERSION", "0"}},
         0,
         Stream::Out,
         "---\nversion: false\n"},
        {tavrin_usage,
         {"n.md", "--width", "80", "--print-config"},
         {},
         0,
         Stream::Out,
         "---\nwidth: \"80\"\nlanguage: en\n"},
        {tavrin_usage,
         {"n.md", "--print-config"},
         {{"TAVRIN_WIDTH", "80"}, {"TAVRIN_THEME", "yes"}},
         0,
         Stream::Out,
         "---\ntheme: \"yes\"\nwidth: \"80\"\nlanguage: en\n"},
        {tavrin_usage,
         {"n.md", "--print-config"},
         {{"TAVRIN_LINKS", "no"}, {"TAVRIN_COLOR", "1"}},
         0,
         Stream::Out,
         "---\nlinks: false\ncolor: true\nlanguage: en\n"},
        // a malformed usage text is an error, not a usage error
        {"no section", {}, {}, 1, Stream::Err, "Error: \"usage\": (case-insensitive) not found.\n"},
        {"Usage: p\nExample usage: p\n",
         {},
         {},
         1,
         Stream::Err,
         "Error: More than one \"usage:\" (case-insensitive).\n"},
        {"Usage:", {}, {}, 1, Stream::Err, "Error: Index out of bounds\n"},
        {"Usage: p ( a", {}, {}, 1, Stream::Err, "Error: unmatched (\n"},
        {"Usage: p\n\nOptions:\n  --v\n", {}, {}, 1, Stream::Err, "Error: Index out of bounds\n"},
    };
    for (const auto& c : cases) {
        // The prefix follows the usage text: OMBREL for ombrel_usage, TAVRIN otherwise, so
        // OMBREL_VERSION reaches only the ombrel runs.
        Outcome o = run(c.doc, c.args, "/nonexistent/parley.yml", c.env, c.doc == ombrel_usage ? "OMBREL" : "TAVRIN");
        // Failures are labelled with the first argument, or "(none)" for an empty command line.
        std::string label = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_FALSE(o.returned) << label;
        EXPECT_EQ(o.status, c.status) << label;
        EXPECT_EQ(o.stream, c.stream) << label;
        EXPECT_EQ(o.text, c.text) << label;
    }
}

// The short -w 70 lands under --width, and the default --language stays out of args. HOME is not a
// TAVRIN_ name, so env holds only --code-theme. --links is set by no source and looks up as none.
TEST(ParleyConfig, ReturnsTheFourSources) {
    TempDir dir;
    std::string config = dir.write("c.yml", "theme: dark\n");
    Outcome o = run(tavrin_usage, {"a.md", "-w", "70"}, config, {{"TAVRIN_CODE_THEME", "x"}, {"HOME", "/h"}});
    ASSERT_TRUE(o.returned);
    EXPECT_EQ(describe(*o.options.args.find("<file>")), "str:\"a.md\"");
    EXPECT_EQ(describe(*o.options.args.find("--language")), "none");  // defaults are kept apart
    EXPECT_EQ(show(o.options.defaults), "--language=str:\"en\"");
    ASSERT_TRUE(o.options.config.has_value());
    EXPECT_EQ(o.options.config->size(), 1u);
    EXPECT_EQ(o.options.env.size(), 1u);
    EXPECT_EQ(describe(o.options.lookup("--width")), "str:\"70\"");
    EXPECT_EQ(describe(o.options.lookup("--theme")), "str:\"dark\"");
    EXPECT_EQ(describe(o.options.lookup("--code-theme")), "str:\"x\"");
    EXPECT_EQ(describe(o.options.lookup("--language")), "str:\"en\"");
    EXPECT_EQ(describe(o.options.lookup("--links")), "none");
}

// An ignored file warns but does not end the run. The environment and the defaults still fill the
// dump.
TEST(ParleyConfig, IgnoredFileWarnsAndTheRunGoesOn) {
    TempDir dir;
    std::string config = dir.write("c.yml", "- a\n");
    Outcome o = run(tavrin_usage, {"a.md", "--print-config"}, config, {{"TAVRIN_WIDTH", "9"}});
    EXPECT_EQ(o.warnings, "parley-config: warning: ignoring config file " + config +
                              ": the document is not a mapping (it is a sequence)\n");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.text, "---\nwidth: \"9\"\nlanguage: en\n");
}

TEST(ParleyConfig, MarkersAndEscapesAreRemovedBeforeParsing) {
    // A default with no space after the colon is removed without a typed
    // default; escape sequences in the text do not disturb the parse, and
    // help prints the text exactly as given.
    std::string doc =
        "\x1b[1mUsage:\x1b[0m prog [--x <x>] [--y <y>]\n\nOptions:\n"
        "  --x <x>  X [default:en]\n  --y <y>  Y\n    [default: 3]\n";
    Outcome o = run(doc, {});
    ASSERT_TRUE(o.returned);
    // Neither option was given, so both args entries are none. --x has no typed default because
    // its marker lacks the space after the colon.
    EXPECT_EQ(show(o.options.args), "--x=none; --y=none");
    // a marker on a continuation line still belongs to its option
    EXPECT_EQ(show(o.options.defaults), "--y=i32:3");
    // Parsing "--x 1" succeeds, so the escape sequences around "Usage:" did not disturb the
    // pattern.
    EXPECT_EQ(run(doc, {"--x", "1"}).returned, true);
    // "-h" is described but in no pattern: a usage error, printed without
    // the escape sequences
    Outcome help = run(doc + "  -h --help  Help\n", {"-h"});
    EXPECT_EQ(help.status, 1);
    EXPECT_EQ(help.text, "Usage: prog [--x <x>] [--y <y>]\n");
    // the one-byte-wide controls (U+009B for ESC [) are sequences too; a
    // no-break space, and a broken byte at the very end, are not
    Outcome c1 = run("\u009b1mUsage:\u009b0m prog [--x\u00a0<x>]\n\xc2", {"a", "b"});
    // The arguments a and b fit no pattern, so this is a usage error. Its printed section has the
    // one-byte controls removed but keeps the no-break space.
    EXPECT_EQ(c1.status, 1);
    EXPECT_EQ(c1.text, "Usage: prog [--x\u00a0<x>]\n");
}

// Each marker is removed with the blanks before it, including tabs, a newline with its indent, and
// the wide space U+3000. The word default matches in any case. "[default: [b c] d]" ends at the
// first ], leaving "a d]". An empty value, a missing bracket or the word defaults are left as they
// are.
TEST(ParleyConfig, DefaultMarkersGoWithTheBlanksBeforeThem) {
    const struct {
        const char* usage;
        const char* cleaned;
    } cases[] = {
        {"--x  X [default: en]\n", "--x  X\n"},
        {"--x  X \t [DEFAULT:en]!", "--x  X!"},
        {"--x  X\n    [Default: 3]\n--y", "--x  X\n--y"},
        // the value runs to the first closing bracket, and may hold blanks
        {"a [default: [b c] d]", "a d]"},
        // not markers: no value, no closing bracket, another word
        {"a [default:] b [defaults: c]", "a [default:] b [defaults: c]"},
        {"a [default: b", "a [default: b"},
        // wide blanks go too; two markers in a row each take their own
        {"a\u3000[default: 1][default: 2] [default: 3]", "a"},
        {"", ""},
    };
    // Each cleaned text must match exactly, so the blanks after a marker, such as the "!" case,
    // stay.
    for (const auto& c : cases) EXPECT_EQ(without_default_markers(c.usage), c.cleaned) << c.usage;
}

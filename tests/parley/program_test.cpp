// What the programs share around the merge: "--config", the default path,
// and the wrapper for main.
#include <gtest/gtest.h>


#include "parley/errors.hpp"
#include "parley/program.hpp"
#include "support.hpp"

using namespace Parley;
using ParleyTest::ombrel_usage;
using ParleyTest::WarningLines;
using ParleyTest::tavrin_usage;

// The table shows how "--config" is pulled out of the arguments. It takes the next word even when
// that word is "--". When it is given twice, the later path wins. A trailing "--config" with
// nothing after it stays in the arguments and gives no path. Anything after "--" is left alone.
// "--configs" is not treated as "--config".
TEST(ConfigArgumentTest, TakenOutBeforeTheDoubleDash) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> rest;
        // A null pointer and an empty string are different cases here: "--config=" gives a path
        // that is present but empty, while nullptr means no path was given at all.
        const char* path;  // nullptr: none given
    };
    const Case cases[] = {
        {{"a.md"}, {"a.md"}, nullptr},
        {{"--config", "x.yml", "a.md"}, {"a.md"}, "x.yml"},
        {{"a.md", "--config=x.yml"}, {"a.md"}, "x.yml"},
        {{"--config="}, {}, ""},
        {{"--config", "a.yml", "--config", "b.yml", "d.md"}, {"d.md"}, "b.yml"},
        {{"--config", "--", "d.md"}, {"d.md"}, "--"},
        {{"d.md", "--config"}, {"d.md", "--config"}, nullptr},
        {{"--", "--config", "x.yml"}, {"--", "--config", "x.yml"}, nullptr},
        {{"a", "--", "--config=y"}, {"a", "--", "--config=y"}, nullptr},
        {{"--configs", "x"}, {"--configs", "x"}, nullptr},
    };
    for (const auto& c : cases) {
        ConfigArgument got = take_config_argument(c.args);
        EXPECT_EQ(got.args, c.rest);
        EXPECT_EQ(got.path.has_value(), c.path != nullptr);
        if (c.path && got.path) {
            EXPECT_EQ(*got.path, c.path);
        }
    }
}

// XDG_CONFIG_HOME wins over HOME. A trailing slash on either gives no doubled separator. A
// relative XDG_CONFIG_HOME is used as written. An empty one falls back to HOME plus ".config".
TEST(ConfigArgumentTest, DefaultPath) {
    struct Case {
        Environment env;
        const char* want;
    };
    const Case cases[] = {
        {{{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/x/tavrin/config.yml"},
        {{{"XDG_CONFIG_HOME", "/x/"}}, "/x/tavrin/config.yml"},
        {{{"XDG_CONFIG_HOME", "rel"}}, "rel/tavrin/config.yml"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}, "/h/.config/tavrin/config.yml"},
        {{{"HOME", "/h/"}}, "/h/.config/tavrin/config.yml"},
    };
    for (const auto& c : cases) EXPECT_EQ(default_config_path("tavrin", c.env), c.want);
    // without HOME the account's home directory is used
    std::string fallback = default_config_path("tavrin", {});
    // Only the suffix is compared, because the account's home directory differs from machine to
    // machine.
    EXPECT_TRUE(fallback.ends_with("/.config/tavrin/config.yml")) << fallback;
}

// Lines are split on colons and the sixth field is the home directory. A uid of 1000 appears
// twice, and the first line wins ("/home/ann", not "/elsewhere"). A line with too few fields, an
// empty home field, an unknown uid or a missing file all give nullopt. The last line is read even
// without a closing newline.
TEST(ConfigArgumentTest, AccountHomeFromPasswdFile) {
    ParleyTest::TempDir dir;
    const std::string file = dir.write("passwd",
                                       "root:x:0:0:root:/root:/bin/sh\n"
                                       "# a comment\n"
                                       "short:x:7:7\n"
                                       "nohome:x:8:8:::/bin/sh\n"
                                       "ann:x:1000:1000:Ann,,,:/home/ann:/bin/bash\n"
                                       "again:x:1000:1000::/elsewhere:/bin/sh\n"
                                       "last:x:1001:1001::/home/last:");
    struct Case {
        unsigned uid;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {0, "/root"}, {1000, "/home/ann"}, {1001, "/home/last"}, {7, std::nullopt}, {8, std::nullopt}, {10, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(account_home(c.uid, file), c.want) << c.uid;
    EXPECT_EQ(account_home(0, dir.path("none")), std::nullopt);
}

// The existence check on a given path runs before "--help" or "--version" are acted on. It fails
// with status 1 on standard error, prefixed with the program name. An empty path from "--config="
// is checked too.
TEST(ConfigArgumentTest, GivenPathMustExistBeforeAnythingElse) {
    ParleyTest::TempDir dir;
    WarningLines warnings;
    struct Case {
        std::vector<std::string> args;
        const char* text;
    };
    const Case cases[] = {
        {{"--config", "/nowhere/x.yml", "--help"}, "ombrel: config file not found: /nowhere/x.yml\n"},
        {{"--config=", "--version"}, "ombrel: config file not found: \n"},
    };
    for (const auto& c : cases) {
        try {
            configure("ombrel", ombrel_usage, c.args, {}, warnings);
            ADD_FAILURE() << "accepted";
        } catch (const ParleyExit& e) {
            EXPECT_EQ(e.status(), 1);
            EXPECT_EQ(e.stream(), Stream::Err);
            EXPECT_EQ(e.text(), c.text);
        }
    }
    // an existing directory passes the check; reading it is refused later
    std::string d = dir.path("");
    // The environment variable OMBREL_VERSION set to "yes" supplies "--version" as true. The
    // directory given as the config passes the existence check and is only refused, with a
    // warning, when it is read.
    ConfigOptions o =
        configure("ombrel", ombrel_usage, {"--config", d, "doc.md"}, {{"OMBREL_VERSION", "yes"}}, warnings);
    EXPECT_EQ(describe(o.lookup("--version")), "bool:true");
    EXPECT_EQ(describe(o.lookup("<file>")), "str:\"doc.md\"");
    EXPECT_EQ(warnings.str(), "parley-config: warning: ignoring config file " + d + ": not a regular file\n");

    // the default path is used when nothing is given; a missing default is fine
    WarningLines quiet;
    // XDG_CONFIG_HOME points at a directory that does not exist, so the default path is missing:
    // no config is loaded and no warning is written.
    ConfigOptions v = configure("ombrel", ombrel_usage, {"doc.md"}, {{"XDG_CONFIG_HOME", dir.path("none")}}, quiet);
    EXPECT_FALSE(v.config.has_value());
    EXPECT_EQ(quiet.str(), "");
}

// A body that returns passes its status through. A ParleyExit writes its text unchanged to the
// stream it names, with its status. A std::runtime_error, or a ParleyExit built from a message
// alone, becomes status 1 with "prog: " put before the message on standard error, even when the
// message is empty.
TEST(RunMain, StatusesAndTexts) {
    using testing::internal::CaptureStderr;
    using testing::internal::CaptureStdout;
    using testing::internal::GetCapturedStderr;
    using testing::internal::GetCapturedStdout;
    struct Case {
        std::function<int()> body;
        int status;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {[] { return 3; }, 3, "", ""},
        {[]() -> int { throw ParleyExit(0, Stream::Out, "help\n"); }, 0, "help\n", ""},
        {[]() -> int { throw ParleyExit(1, Stream::Err, "usage\n"); }, 1, "", "usage\n"},
        {[]() -> int { throw std::runtime_error("file not found: x"); }, 1, "", "prog: file not found: x\n"},
        {[]() -> int { throw ParleyExit("stray"); }, 1, "", "prog: stray\n"},
        {[]() -> int { throw std::runtime_error(""); }, 1, "", "prog: \n"},
    };
    for (const auto& c : cases) {
        // Both streams are captured before the body runs and collected right after, so each case
        // sees only its own output.
        CaptureStdout();
        CaptureStderr();
        int status = run_main("prog", c.body);
        std::string out = GetCapturedStdout(), err = GetCapturedStderr();
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
    }
}

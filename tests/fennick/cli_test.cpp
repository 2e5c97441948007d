// The framework's option parser: declared options, values, errors and the
// summary layout.
#include <gtest/gtest.h>

#include "fennick/cli.hpp"
#include "fennick/config.hpp"

namespace {

using Fennick::OptionParser;

// Callbacks run in argument order. A value may be the next argument, follow "=", or be attached to
// a short option. A plain argument such as "file.md" is passed over, and "--" ends parsing, so
// "--bogus" after it is never checked.
TEST(OptionParser, ValuesFlagsAndErrors) {
    std::vector<std::string> seen;
    OptionParser p;
    p.on("-p PORT", "--port PORT", "Port", [&](const std::string& v) { seen.push_back("port=" + v); });
    p.on("-s", "--ssl", "TLS", [&](const std::string&) { seen.push_back("ssl"); });
    p.on("", "--fontdir DIR", "Fonts", [&](const std::string& v) { seen.push_back("fontdir=" + v); });
    p.parse({"-p", "1", "--port=2", "-p3", "file.md", "-s", "--fontdir", "/f", "--", "--bogus"});
    EXPECT_EQ(seen, (std::vector<std::string>{"port=1", "port=2", "port=3", "ssl", "fontdir=/f"}));
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--bogus"}, "Invalid option: --bogus"},
        {{"--bogus=1"}, "Invalid option: --bogus"},
        {{"-x"}, "Invalid option: -x"},
        {{"-p"}, "Missing option: -p"},
        {{"--fontdir"}, "Missing option: --fontdir"},
        {{"--ssl=yes"}, "Invalid option: --ssl=yes"},
    };
    // The same parser is reused. An unknown long option is reported without its "=value", while a
    // value given to a flag is reported whole.
    for (const auto& c : cases) {
        try {
            p.parse(c.args);
            ADD_FAILURE() << c.message;
        } catch (const OptionParser::Error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(OptionParser, SummaryLayout) {
    OptionParser p;
    auto none = [](const std::string&) {};
    p.on("-b HOST", "--bind HOST", "Host to bind (defaults to 0.0.0.0)", none);
    p.on("", "--ssl-key-file FILE", "SSL key file", none);
    p.on("", "--a-very-long-option-name VALUE", "Wide\nand tall", none);
    // Descriptions start in column 37, and options without a short form are indented eight spaces
    // instead of four. An option too wide for its column moves the description to the next line,
    // where each line of a multi-line description is indented alike.
    EXPECT_EQ(p.summary(),
              "    -b HOST, --bind HOST             Host to bind (defaults to 0.0.0.0)\n"
              "        --ssl-key-file FILE          SSL key file\n"
              "        --a-very-long-option-name VALUE\n"
              "                                     Wide\n"
              "                                     and tall\n");
}

TEST(OptionParser, Int32Values) {
    EXPECT_EQ(Fennick::parse_int32(" 8080 "), 8080);
    EXPECT_EQ(Fennick::parse_int32("-1"), -1);
    // Surrounding spaces are trimmed. Trailing letters, an exponent, a doubled sign and 2147483648
    // (one past the int32 maximum) throw.
    for (const char* bad : {"", "abc", "80a", "2147483648", "1e3", "++1"})
        EXPECT_THROW(Fennick::parse_int32(bad), OptionParser::Error) << bad;
}

TEST(FrameworkCli, PortDefaultShownInSummary) {
    Fennick::Config config;
    config.port = 8080;
    // declare adds the CLI's options to any parser, showing the default taken from config; run
    // applies the arguments to that same config.
    Fennick::CLI cli({"--port", "9090"}, config);
    OptionParser p;
    cli.declare(p);
    EXPECT_NE(p.summary().find("Port to listen for connections (defaults to 8080)\n"), std::string::npos);
    cli.run();
    EXPECT_EQ(config.port, 9090);
}

}  // namespace

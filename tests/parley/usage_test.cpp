// Reading usage texts: sections, option descriptions, the formal usage.
#include <gtest/gtest.h>

#include <stdexcept>

#include "parley/errors.hpp"
#include "parley/usage.hpp"
#include "support.hpp"

using namespace Parley;
using ParleyTest::ombrel_usage;
using ParleyTest::tavrin_usage;

namespace {

std::string describe_option(const Option& o) {
    return o.short_name.value_or("~") + " " + o.long_name.value_or("~") + " " + std::to_string(o.argcount) + " " +
           describe(o.value) + " name=" + o.name.value_or("~") + " desc=" + o.description;
}

}  // namespace

TEST(Sections, FindsSectionsInAnyCaseAndStopsAtEmptyLines) {
    struct Case {
        const char* doc;
        const char* name;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"Usage: a b\n", "usage:", {"Usage: a b"}},
        {"USAGE: a\n  a x\n", "usage:", {"USAGE: a\n  a x"}},
        {"x\nusage:\n  a\n\n  b\n", "usage:", {"usage:\n  a"}},
        // a line of blanks continues the section, an empty line ends it
        {"usage:\n  a\n   \n  b\n\nc\n", "usage:", {"usage:\n  a\n   \n  b"}},
        // the section word on an indented line belongs to the section
        {"Usage:\n  prog  see usage: below\n", "usage:", {"Usage:\n  prog  see usage: below"}},
        // an unindented later line starts another one
        {"Usage: prog\n\nExample usage: prog x\n", "usage:", {"Usage: prog", "Example usage: prog x"}},
        {"Options:\n -a  A\nGlobal options:\n -b  B\n", "options:", {"Options:\n -a  A", "Global options:\n -b  B"}},
        {"nothing here\n", "usage:", {}},
        // the word anywhere in a line, in any case; tabs continue; the text
        // may end without a line feed, or right after the word
        {"x\nmy USAGE: y\n\tz", "usage:", {"my USAGE: y\n\tz"}},
        {"usage:", "usage:", {"usage:"}},
        {"usage: a\n \n", "usage:", {"usage: a"}},
        {"Usage: a\nusage: b\n c\nd usage:\n", "usage:", {"Usage: a", "usage: b\n c", "d usage:"}},
        // near misses in either case before the word, and the word itself cut
        // short by the end of the text
        {"use Us u\nUSAG uSaGe: x\n  y\nUsage", "usage:", {"USAG uSaGe: x\n  y"}},
        {": a\nsage: usag: b\nxUSAGE:", "usage:", {"xUSAGE:"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_section(c.name, c.doc), c.want) << c.doc;
}

TEST(OptionDescription, ParsesColumnsAndDefaults) {
    struct Case {
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {"-t <theme>, --theme <theme>  Theme to use for coloring output",
         "-t --theme 1 none name=--theme desc=Theme to use for coloring output"},
        {"-h --help                  Show this screen.", "-h --help 0 none name=--help desc=Show this screen."},
        {"--language <language>      Hyphenation language: en or es [default: en]",
         "~ --language 1 str:\"en\" name=--language desc=Hyphenation language: en or es [default: en]"},
        {"--width=<width>  text", "~ --width 1 none name=--width desc=text"},
        {"-v, --verbose  text", "-v --verbose 0 none name=--verbose desc=text"},
        {"-v  Verbose", "-v ~ 0 none name=-v desc=Verbose"},
        {"-q  Quiet [default: x]", "-q ~ 0 str:\"x\" name=-q desc=Quiet [default: x]"},
        {"--x <x>  X [Default: en]", "~ --x 1 str:\"en\" name=--x desc=X [Default: en]"},
        {"--x <x>  X [default:en]", "~ --x 1 none name=--x desc=X [default:en]"},
        {"--x <x>  X [default: a] b [c]", "~ --x 1 str:\"a] b [c\" name=--x desc=X [default: a] b [c]"},
        // two spaces after the comma end the option column there
        {"-t <theme>,  --theme <theme>  text", "-t ~ 1 none name=-t desc=--theme <theme>  text"},
        // a later word of the same kind wins
        {"-a -b --one --two  x", "-b --two 0 none name=--two desc=x"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_option(*Option::parse(c.text)), c.want) << c.text;
}

TEST(OptionDescription, WithoutTwoSpacesIsAnIndexError) {
    try {
        Option::parse("--verbose");
        FAIL() << "accepted";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Index out of bounds");
    }
    EXPECT_NO_THROW(Option::parse("--verbose  x"));
}

TEST(OptionList, ReadsEveryOptionsSectionInOrder) {
    const char* doc =
        "Usage: prog\n\n"
        "Options: -v  Verbose\n"
        "  -w <w>, --width <w>  Width\n"
        "      continued text\n"
        "      -1  disables it\n"
        "\n"
        "Global options:\n"
        "  -v  Again\n";
    OptionList list = parse_defaults(doc);
    std::vector<std::string> names;
    for (auto& o : list) names.push_back(o->name.value_or("~") + ":" + o->description);
    // the heading line holds an option, an indented "-1" starts a new one,
    // and an option described in two sections is listed twice
    EXPECT_EQ(names, (std::vector<std::string>{"-v:Verbose", "--width:Width\n      continued text", "-1:disables it",
                                               "-v:Again"}));
    // ... so such a continuation line without two spaces breaks the text
    EXPECT_THROW(parse_defaults("Options:\n  -w <w>  Width\n      -1 disables it\n"), std::out_of_range);
}

TEST(OptionList, ProgramsUsageTexts) {
    auto names = [](std::string_view doc) {
        std::string out;
        for (auto& o : parse_defaults(doc)) out += o->inspect() + " ";
        return out;
    };
    EXPECT_EQ(names(ombrel_usage), "Option(-h,--help,0,) Option(,--version,0,) Option(,--config,1,) ");
    EXPECT_EQ(names(tavrin_usage),
              "Option(-h,--help,0,) Option(-t,--theme,1,) Option(,--code-theme,1,) "
              "Option(,--version,0,) Option(-l,--links,0,) Option(,--no-links,0,) "
              "Option(-c,--color,0,) Option(-w,--width,1,) Option(,--hyphenate,0,) "
              "Option(,--language,1,en) Option(,--images,0,) Option(,--no-images,0,) "
              "Option(,--no-pager,0,) Option(,--config,1,) ");
}

TEST(FormalUsage, AlternativesStartAtTheProgramName) {
    struct Case {
        const char* section;
        const char* want;
    };
    const Case cases[] = {
        {"Usage:\n  prog <file> [--width <width>]\n  prog -h | --help\n  prog --version",
         "(<file> [--width <width>] ) | ( -h | --help ) | ( --version)"},
        {"Usage: prog", "()"},
        {"usage: prog run prog", "(run ) | ()"},
    };
    for (const auto& c : cases) EXPECT_EQ(formal_usage(c.section), c.want);
    EXPECT_THROW(formal_usage("Usage:"), std::out_of_range);
}

TEST(UsageText, SectionCheckMessages) {
    struct Case {
        const char* doc;
        const char* message;
    };
    const Case cases[] = {
        {"no section here", "\"usage\": (case-insensitive) not found."},
        {"Usage: prog\n\nExample usage: prog x\n", "More than one \"usage:\" (case-insensitive)."},
    };
    for (const auto& c : cases) {
        try {
            parley(c.doc, {});
            ADD_FAILURE() << "accepted " << c.doc;
        } catch (const ParleyLanguageError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// A usage text read ahead: a start with the form ends exactly as a start
// that reads the text, and a form that does not belong to the text, or does
// not read back whole, is never used.
#include <gtest/gtest.h>

#include <set>

#include "parley/config.hpp"
#include "parley/errors.hpp"
#include "parley/read_ahead.hpp"
#include "parley/usage.hpp"
#include "support.hpp"

using namespace Parley;
using ParleyTest::ombrel_usage;
using ParleyTest::show;
using ParleyTest::tavrin_usage;

namespace {

// Commands, repeated arguments and options, alternatives, a shortcut for
// the options the patterns leave out, options only the patterns name, and
// defaults of every type.
const std::string kFleet = R"(Fleet.

Usage:
  fleet ship new <name>...
  fleet ship <name> move <x> <y> [--speed=<kn>]
  fleet mine (set|remove) <x> <y> [--moored|--drifting]
  fleet [options] file <file> [--mode=<m>]
  fleet -v... [-x]
  fleet (-h | --help)
  fleet --version

Options:
  -h --help     Show this screen.
  --version     Show version.
  --speed=<kn>  Speed in knots [default: 10].
  --ratio=<r>   Ratio [default: 1.5].
  --label=<l>   Label [default: "x y"].
  --huge=<n>    Huge [default: 123456789012].
  --on=<b>      On [default: yes].
  --moored      Moored (anchored) mine.
  --drifting    Drifting mine.
  -q --quiet    Say less.
  -o FILE       Output [default: out.txt])";

// A default that cannot be read: the start reports it.
const std::string kBadDefault = "Usage: prog [--n=<n>]\n\nOptions:\n  --n=<n>  N [default: 99999999999999999999]\n";

// How a start ended, in one text.
std::string start(std::string_view usage, const std::vector<std::string>& args, std::string_view form) {
    ParleyTest::WarningLines warnings;
    try {
        const ConfigOptions o = parley_config(usage, args, "/nonexistent/parley.yml", "FLEET", {}, warnings, form);
        std::string flags;
        for (const std::string& f : o.flags) flags += f + ' ';
        return "args: " + show(o.args) + "\ndefaults: " + show(o.defaults) + "\nflags: " + flags;
    } catch (const ParleyExit& e) {
        return "status " + std::to_string(e.status()) + (e.stream() == Stream::Out ? " out: " : " err: ") + e.text();
    }
}

}  // namespace

TEST(ReadAhead, StartsEndAsWhenTheTextIsRead) {
    const std::vector<std::vector<std::string>> command_lines = {
        {},
        {"--help"},
        {"--version"},
        {"--bogus"},
        {"-h", "x"},
        {"ship", "new", "a", "b", "c"},
        {"ship", "nimitz", "move", "1", "2", "--speed=20"},
        {"ship", "nimitz", "move", "1", "2", "--spe", "20"},
        {"mine", "set", "1", "2", "--moored"},
        {"mine", "remove", "1", "2", "--moored", "--drifting"},
        {"file", "f", "-q", "-o", "x", "--ratio", "2.5"},
        {"file", "f", "-qo", "x", "--mode=fast"},
        // Options the text does not know, which the shortcut then takes.
        {"file", "f", "--extra"},
        {"file", "f", "-z"},
        {"-vvv", "-x"},
        {"-v", "-v"},
        {"--", "file"},
        {"--print-config", "file", "f"},
        {"doc.md", "--width", "40", "--color", "--no-pager"},
        {"doc.md", "-w"},
        {"doc.md", "--theme", "monokai", "--links", "--hyphenate"},
        {"--check", "--width=30", "a.md", "b.md"},
        {"a.md", "--wrap", "never", "--print-config"},
    };
    for (const std::string* usage : {&tavrin_usage, &ombrel_usage, &kFleet, &kBadDefault}) {
        const std::string form = read_ahead(*usage);
        ASSERT_TRUE(read_back(form, *usage)) << *usage;
        for (const auto& args : command_lines) {
            std::string line;
            for (const std::string& a : args) line += a + ' ';
            EXPECT_EQ(start(*usage, args, form), start(*usage, args, {})) << line << "\n" << *usage;
        }
    }
}

TEST(ReadAhead, MatchingLeavesTheGrammarReadBackUntouchedForTheNextStart) {
    // Each start reads the form anew: what a match writes into the leaves
    // of one start's pattern never reaches another's.
    const std::string form = read_ahead(kFleet);
    const std::string first = start(kFleet, {"-vvv"}, form);
    EXPECT_EQ(start(kFleet, {"-vvv"}, form), first);
    EXPECT_NE(first.find("-v=i32:3"), std::string::npos) << first;
}

TEST(ReadAhead, AFormOfAnotherTextOrCutShortIsNotUsed) {
    const std::string form = read_ahead(kFleet);
    EXPECT_FALSE(read_back(form, tavrin_usage));
    EXPECT_FALSE(read_back(form, kFleet + " "));
    EXPECT_FALSE(read_back({}, kFleet));
    EXPECT_FALSE(read_back(form + "x", kFleet));
    for (std::size_t n = 0; n < form.size(); ++n) EXPECT_FALSE(read_back(form.substr(0, n), kFleet)) << n;
    // Any byte changed reads back or not, but never past the form's end nor
    // into a crash (the sanitized builds check the first).
    for (std::size_t at = 0; at < form.size(); ++at)
        for (unsigned char bits : {0x01, 0x80, 0xFF}) {
            std::string changed = form;
            changed[at] = static_cast<char>(static_cast<unsigned char>(changed[at]) ^ bits);
            (void)read_back(changed, kFleet);
        }
}

TEST(ReadAhead, AMalformedTextFailsAsItsStartWould) {
    EXPECT_THROW(read_ahead("no usage here"), ParleyLanguageError);
    EXPECT_THROW(read_ahead("Usage: prog [x\n"), std::runtime_error);
    const std::string malformed = "Usage: prog [x\n";
    EXPECT_EQ(start(malformed, {}, "nothing read ahead"), start(malformed, {}, {}));
}


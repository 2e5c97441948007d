#include <gtest/gtest.h>

#include <thread>

#include "util/regex.hpp"

using Util::Regex;

TEST(Regex, SearchGroupsAndNames) {
    static const Regex re(R"((?<key>\w+)=(?<value>\d+)?)");
    auto m = re.search("  größe=12 x");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group(), "größe=12");
    EXPECT_EQ(m->group("key"), "größe");  // \w is Unicode-aware
    EXPECT_EQ(m->group("value"), "12");
    auto n = re.search("flag= ");
    ASSERT_TRUE(n);
    EXPECT_FALSE(n->matched(2));
    EXPECT_EQ(n->group(2), "");
}

TEST(Regex, AnchoredMatchSeesLookbehind) {
    Regex re(R"((?<=a)b)");
    EXPECT_TRUE(re.match_at("ab", 1));
    EXPECT_FALSE(re.match_at("cb", 1));
    EXPECT_FALSE(re.match_at("abb", 0));
}

TEST(Regex, FullMatchTriesLongerAlternatives) {
    Regex re("a|ab");
    EXPECT_TRUE(re.full_match("ab"));
    EXPECT_FALSE(re.full_match("abc"));
}

TEST(Regex, InvalidUtf8SubjectDoesNotThrow) {
    Regex re(R"(\w+)");
    std::string s =
        "ab\xff\xfe"
        "cd";
    auto all = re.find_all(s);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].group(), "ab");
    EXPECT_EQ(all[1].group(), "cd");
}

TEST(Regex, FindAllAdvancesOverEmptyMatches) {
    Regex re("x*");
    auto all = re.find_all("aé");
    EXPECT_EQ(all.size(), 3u);  // before a, before é, at end
}

TEST(Regex, ReplaceExpandsGroups) {
    Regex re(R"((?<w>\w)(\d))");
    EXPECT_EQ(re.replace("a1 b2", "$2${w}$$"), "1a$ 2b$");
    EXPECT_EQ(re.replace("a1 b2", "-", false), "- b2");
    EXPECT_EQ(re.replace("a1", [](const Util::Match& m) { return std::string(m[1]) + "!"; }), "a!");
}

TEST(Regex, SplitKeepsCapturedSeparators) {
    EXPECT_EQ(Regex("(,)|;").split("a,b;c"), (std::vector<std::string>{"a", ",", "b", "c"}));
    EXPECT_EQ(Regex(",").split(""), (std::vector<std::string>{""}));
}

TEST(Regex, BadPatternThrowsWithMessage) {
    Regex re("(unclosed");
    try {
        re.search("x");
        FAIL();
    } catch (const Util::RegexError& e) {
        EXPECT_NE(std::string(e.what()).find("(unclosed"), std::string::npos);
    }
    EXPECT_THROW(re.search("x"), Util::RegexError);  // and every time after
}

TEST(Regex, OneByteEscapeIsRefused) {
    // \C could end a match inside a character: checked text would then be
    // matched from the middle of one.
    const std::string text = "\xc3\xa9t\xc3\xa9";
    const Util::CheckedText checked(text);
    EXPECT_THROW(Regex("\\C").search(text), Util::RegexError);
    EXPECT_THROW(Regex("a|\\C+").match_at(checked, 0), Util::RegexError);
    EXPECT_TRUE(Regex("\\\\C").contains("\\C"));  // an escaped backslash, then C
}

TEST(Regex, CatastrophicBacktrackingFailsFast) {
    Regex re("(a+)+$", Util::kNone);
    std::string s(40, 'a');
    s += '!';
    // Either the JIT or the interpreter gives up at the match limit.
    EXPECT_THROW(re.search(s), Util::RegexError);
}

TEST(Regex, CompilesOnceAcrossThreads) {
    static const Regex re(R"(\d+)");
    std::vector<std::thread> ts;
    std::atomic<int> hits{0};
    for (int i = 0; i < 8; ++i)
        ts.emplace_back([&] {
            for (int k = 0; k < 200; ++k)
                if (re.search("ab 42")->group() == "42") ++hits;
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(hits, 1600);
}

TEST(Regex, FlagsAndEscape) {
    EXPECT_TRUE(Regex("^B$", Util::kCaseless | Util::kMultiline).contains("a\nb\nc"));
    EXPECT_TRUE(Regex(Util::regex_escape("a.b*(c)")).full_match("a.b*(c)"));
    EXPECT_FALSE(Regex(Util::regex_escape("a.b")).contains("axb"));
}

TEST(Regex, CheckedTextMatchesLikeTheView) {
    Util::Regex re(R"((?<=\s)\w+)");
    std::string valid = "ab cd éf";
    Util::CheckedText ct(valid);
    EXPECT_EQ(ct.view().data(), valid.data());  // borrowed, not copied
    for (std::size_t i = 0; i <= valid.size(); ++i) {
        auto a = re.search(valid, i);
        auto b = re.search(ct, i);
        ASSERT_EQ(a.has_value(), b.has_value()) << i;
        if (a) {
            EXPECT_EQ(a->group(), b->group()) << i;
        }
    }
    std::string bad = "x \xff\xfeyz";
    Util::CheckedText cb(bad);
    EXPECT_NE(cb.view().data(), bad.data());  // invalid bytes replaced in a copy
    Util::Regex word(R"(\w+)");
    ASSERT_TRUE(word.search(cb, 1));
    EXPECT_EQ(word.search(cb, 1)->group(), "yz");
    EXPECT_FALSE(word.match_at(cb, 3));  // inside U+FFFD: no match, no crash
}

TEST(Regex, FindAllOnLongValidTextIsNotQuadratic) {
    // 200k matches over 1 MB; with a whole-subject check per call this took
    // minutes. No timing assertion: a regression shows up as a hung test.
    std::string s;
    for (int i = 0; i < 200000; ++i) s += "ab1 ";
    EXPECT_EQ(Util::Regex(R"(\d)").find_all(s).size(), 200000u);
}

TEST(Regex, CompileErrorCarriesReasonAndOffset) {
    // Both compiled forms report a bad pattern alike, with PCRE2's own
    // reason and where in the pattern it gave up.
    for (bool checked : {false, true}) {
        Regex re("ab(cd");
        try {
            checked ? re.compile_for_checked_text() : re.compile();
            FAIL() << checked;
        } catch (const Util::RegexError& e) {
            EXPECT_EQ(e.reason(), "missing closing parenthesis") << checked;
            EXPECT_EQ(e.offset(), 5u) << checked;
        }
        EXPECT_THROW(re.match_at(Util::CheckedText("ab"), 0), Util::RegexError);
    }
}

TEST(Regex, ScannerFlagsAndLimits) {
    // An anchored pattern without start optimisations, tried at each
    // position as a scanner does, finds what a search finds.
    std::string text = "let x = 42; y = 7";
    Util::CheckedText ct(text);
    Regex scan(R"(\d+(?=;|$))", Util::kAnchored | Util::kNoStartOptimize);
    std::vector<std::string> found;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (auto m = scan.match_at(ct, i)) found.emplace_back(m->group());
    EXPECT_EQ(found, (std::vector<std::string>{"42", "2", "7"}));
    EXPECT_FALSE(scan.search(text, 0));  // anchored at the start: no digit there

    // The same backtracking search passes with the default limits and
    // fails with a pattern's own low step limit.
    std::string s(18, 'a');
    s += '!';
    EXPECT_FALSE(Regex("(a+)+$").search(s));
    EXPECT_THROW(Regex("(a+)+$", Util::kNone, {1000, 0}).search(s), Util::RegexError);
    EXPECT_FALSE(Regex("(a+)+$").search(s));  // limits are per pattern, not left behind
    // A scanner over checked text honours its step limit alike.
    Util::CheckedText checked(s);
    std::vector<std::size_t> offsets;
    Regex limited("(a+)+$", Util::kAnchored | Util::kNoStartOptimize, {1000, 0});
    EXPECT_THROW(limited.match_at(checked, 0, offsets), Util::RegexError);
    EXPECT_FALSE(Regex("(a+)+$", Util::kAnchored | Util::kNoStartOptimize).match_at(checked, 0, offsets));
}

TEST(Regex, ScannerFirstAttemptsGiveTheMachineCodesAnswer) {
    // A scanner interprets a pattern's first attempts. The interpreter has
    // a memory limit the machine code has not: where it gives up, the
    // machine code decides, and every attempt answers as it does.
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "ab";
    text += 'c';
    Util::CheckedText checked(text);
    Regex tight("(?:a|b)*c", Util::kAnchored | Util::kNoStartOptimize, {0, 1});
    Regex roomy("(?:a|b)*c", Util::kAnchored | Util::kNoStartOptimize);
    std::vector<std::size_t> offsets;
    EXPECT_THROW(Regex("(?:a|b)*c", Util::kAnchored | Util::kNoStartOptimize | Util::kNoJit, {0, 1})
                     .match_at(checked, 0, offsets),
                 Util::RegexError);
    Util::RegexScanner scanner(checked);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const std::size_t at = static_cast<std::size_t>(attempt) * 7 % text.size();
        ASSERT_TRUE(scanner.match_at(roomy, at)) << attempt;
        EXPECT_EQ(scanner.end(0), text.size()) << attempt;
        ASSERT_TRUE(scanner.match_at(tight, at)) << attempt;
        EXPECT_EQ(scanner.end(0), text.size()) << attempt;
    }
    // Scanners made one after another (a tokenizer per code block) and one
    // inside another keep their matches apart.
    Util::CheckedText other("xyz");
    Regex y("y", Util::kAnchored | Util::kNoStartOptimize);
    for (int round = 0; round < 20; ++round) {
        Util::RegexScanner outer(checked);
        ASSERT_TRUE(outer.match_at(roomy, 2));
        {
            Util::RegexScanner inner(other);
            ASSERT_TRUE(inner.match_at(y, 1));
            EXPECT_EQ(inner.start(0), 1u);
            EXPECT_EQ(inner.end(0), 2u);
        }
        EXPECT_EQ(outer.start(0), 2u);
        EXPECT_EQ(outer.end(0), text.size());
    }
}

TEST(Regex, ScannerOffsetsAgreeWithMatches) {
    // The offsets form skips patterns by their possible first bytes: it must
    // find exactly what a Match finds at every position, caseless letters
    // with other cases beyond ASCII (Kelvin sign, long s) included, classes
    // under Unicode rules (first bytes read from their ASCII forms) and
    // patterns that match only at line starts, or not only there.
    const char* patterns[] = {
        R"(kelvin)", R"((?i)kelvin)", R"((?i)s+)", R"((?i)straße)", R"(é\w*)", R"((?i)É)",
        R"([a-c]+|\d)", R"((?<=\s)x)", R"((?=y)\w)", R"(\bfoo)", R"(x?)", R"((?m)^#.*$)",
        R"(\p{Lu}\p{Ll}+)", R"([^a]b)", R"(a\Kb)", R"(\w+)", R"(\d+)", R"(\s+)", R"(\W)", R"(\S+)", R"([^\d\s]+)", R"([[:alpha:]]+)", R"([[:punct:]])",
        R"([[:space:]]+)", R"([\w.]+@)", R"((?i)\w)", R"(\d|\x{2603})", R"((?m)^#\w)", R"((?m)^\s*#)", R"((?m)^#|y)", R"((?m)(?:^|\s)a)", R"(^k)",
    };
    const std::string text =
        "kelvin KELVIN \u212Aelvin sſS straSSe STRASSE É é éa x y yz foo #h\n"
        "#i Ab \u00c9t ab cb 9 \xce\xa9mega \u0663\u0664 \u00a0\u3000x \u00ab\u3002 a.b@ \u2603_\r#j\n  #k a";
    Util::CheckedText ct(text);
    Util::RegexScanner scanner(ct);
    std::vector<std::size_t> offsets;
    for (const char* p : patterns) {
        Regex scan(p, Util::kAnchored | Util::kNoStartOptimize | Util::kMultiline);
        Regex caseless(p, Util::kAnchored | Util::kNoStartOptimize | Util::kCaseless);
        for (const Regex* re : {&scan, &caseless}) {
            for (std::size_t i = 0; i <= text.size(); ++i) {
                auto m = re->match_at(ct, i);
                const bool found = re->match_at(ct, i, offsets);
                ASSERT_EQ(found, m.has_value()) << p << " at " << i;
                ASSERT_EQ(scanner.match_at(*re, i), found) << p << " at " << i;
                // The form for unchecked text, run through the general
                // entry point, agrees at every character start.
                if ((static_cast<unsigned char>(text[std::min(i, text.size() - 1)]) & 0xC0) != 0x80) {
                    auto plain = re->search(std::string_view(text), i, true);
                    ASSERT_EQ(plain.has_value(), found) << p << " at " << i;
                    if (plain) {
                        EXPECT_EQ(plain->group(), m->group()) << p << " at " << i;
                    }
                }
                if (!m) continue;
                ASSERT_EQ(offsets.size(), 2 * m->size()) << p;
                ASSERT_EQ(scanner.groups(), m->size()) << p;
                for (std::size_t g = 0; g < m->size(); ++g) {
                    EXPECT_EQ(offsets[2 * g], m->start(g)) << p << " at " << i;
                    EXPECT_EQ(offsets[2 * g + 1], m->end(g)) << p << " at " << i;
                    EXPECT_EQ(scanner.start(g), m->start(g)) << p << " at " << i;
                    EXPECT_EQ(scanner.end(g), m->end(g)) << p << " at " << i;
                }
            }
        }
    }
    EXPECT_TRUE(Regex(R"((?m)^\s*#)", Util::kAnchored | Util::kNoStartOptimize).starts_at_line_starts());
    EXPECT_FALSE(Regex(R"((?m)^#|y)", Util::kAnchored | Util::kNoStartOptimize).starts_at_line_starts());
    // A search may move a match of ".*" back to a line's start; an attempt
    // at one position may not: such patterns begin anywhere.
    for (const char* p : {R"((?m).*x)", R"((?m)(?:^a|.*b))", R"((?m).+?z)", R"((?m)(^a|.*b))"}) {
        Regex any_run(p, Util::kAnchored | Util::kNoStartOptimize);
        EXPECT_FALSE(any_run.starts_at_line_starts()) << p;
        Util::CheckedText line("w ab xz");
        std::vector<std::size_t> at;
        EXPECT_TRUE(any_run.match_at(line, 2, at)) << p;
        Util::RegexScanner mid(line);
        EXPECT_TRUE(mid.match_at(any_run, 2)) << p;
    }
    EXPECT_TRUE(Regex(R"((?m)(?:^a|^b))", Util::kAnchored | Util::kNoStartOptimize).starts_at_line_starts());
    // Classes under Unicode rules still tell their ASCII first bytes.
    const auto digits = Regex(R"(\d+)", Util::kAnchored | Util::kNoStartOptimize).start_bytes();
    ASSERT_TRUE(digits);
    EXPECT_TRUE(digits->test('7') && digits->test(0xD9) && !digits->test('a') && !digits->test(' '));
    // The Kelvin sign and the long s are found by the caseless forms.
    Regex k("(?i)k", Util::kAnchored | Util::kNoStartOptimize);
    EXPECT_TRUE(k.match_at(ct, text.find("\u212A"), offsets));
    Regex s("s", Util::kAnchored | Util::kNoStartOptimize | Util::kCaseless);
    EXPECT_TRUE(s.match_at(ct, text.find("ſ"), offsets));
}

TEST(Regex, LineStartsReadFromThePatternTextAgreeWithTheEngine) {
    struct Case {
        const char* pattern;
        bool line_starts;
    };
    const Case cases[] = {
        {R"((?m)^\s*#)", true},
        {R"((?m)(?:^a|^b))", true},
        {R"((?m)^([^\S\n]*)(#\s*include)(\s*)(<[^>\n]*>|"[^"\n]*"))", true},
        {R"((?m)^#|y)", false},        // an alternative that may begin anywhere
        {R"((?m)\^a)", false},         // a plain "^"
        {R"((?m)[^a]b)", false},       // a negated class
        {R"((?m)^*a)", false},         // a quantified "^" holds anywhere
        {R"((?m)(?:^a)?b)", false},    // an optional group
        {R"((?m)(?=^a)|b)", false},    // a look-ahead
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Util::begins_at_line_starts(c.pattern), c.line_starts) << c.pattern;
        if (!c.line_starts) continue;
        // Where the text says so, the engine never matches in the middle
        // of a line.
        const Regex re(c.pattern, Util::kAnchored | Util::kNoStartOptimize);
        const std::string text = "x# a b\n# a\r# include <a>\n";
        const Util::CheckedText ct(text);
        Util::RegexScanner scanner(ct);
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (i != 0 && text[i - 1] != '\n' && text[i - 1] != '\r') {
                EXPECT_FALSE(scanner.match_at(re, i)) << c.pattern << " at " << i;
            }
        }
    }
}

TEST(Regex, StoredCheckedFormMatchesLikeTheCompiledOne) {
    // A pattern's form for checked text, stored and taken back by another
    // Regex of the same pattern, finds exactly what a compiled one finds:
    // groups, caseless letters with other cases past ASCII, Unicode
    // classes, look-arounds, machine code made after the first attempts,
    // and a pattern whose code is several kilobytes (a long list of words).
    const std::string words = [] {
        std::string out = "\\b(?:";
        for (int i = 0; i < 400; ++i) out += (i ? "|word" : "word") + std::to_string(i * 7);
        return out + ")\\b";
    }();
    const std::pair<std::string, std::uint32_t> patterns[] = {
        {R"((\w+)(\s*)(=))", Util::kNone},
        {R"((?i)straße|kelvin)", Util::kNone},
        {R"((?m)^(\s*)(#.*)$)", Util::kMultiline},
        {R"("""[\s\S]*?("""|\z))", Util::kDotAll},
        {R"(\p{Lu}\p{Ll}+(?=\s))", Util::kCaseless},
        {R"((?<=x)y|\d+(\.\d+)?)", Util::kNone},
        {words, Util::kNone},
    };
    const std::string text =
        "name = 1 KELVIN \u212Aelvin STRASSE stra\u00dfe\n  # note\n\"\"\"doc\n\"\"\" \u00c9t\u00e9 xy 3.25 "
        "word1022 word1021 word7 ";
    Util::CheckedText ct(text);
    for (const auto& [p, extra] : patterns) {
        const std::uint32_t flags = Util::kAnchored | Util::kNoStartOptimize | extra;
        const Regex compiled(p, flags);
        const std::string stored = compiled.stored_checked_form();
        ASSERT_FALSE(stored.empty()) << p;
        if (p == words) {
            EXPECT_GT(stored.size(), 4096u);  // (decoded apart from the small ones)
        }
        const Regex taken(p, flags);
        taken.take_checked_form(stored);
        // Once made, the form stays: bytes offered later are not read.
        taken.take_checked_form("not a stored form");
        // A form marked as made by another release of the library is never
        // decoded (its bytes here would not survive it): the pattern is
        // compiled afresh.
        std::string from_elsewhere(stored.size(), '\xff');
        from_elsewhere[0] = static_cast<char>(stored[0] ^ 1);
        const Regex recompiled(p, flags);
        recompiled.take_checked_form(from_elsewhere);
        Util::RegexScanner by_compiled(ct), by_taken(ct), by_recompiled(ct);
        for (int round = 0; round < 3; ++round)
            for (std::size_t i = 0; i <= text.size(); ++i) {
                if (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
                const bool found = by_compiled.match_at(compiled, i);
                ASSERT_EQ(by_recompiled.match_at(recompiled, i), found) << p << " at " << i;
                ASSERT_EQ(by_taken.match_at(taken, i), found) << p << " at " << i;
                if (!found) continue;
                ASSERT_EQ(by_taken.groups(), by_compiled.groups()) << p;
                for (std::size_t g = 0; g < by_compiled.groups(); ++g) {
                    EXPECT_EQ(by_taken.start(g), by_compiled.start(g)) << p << " at " << i;
                    EXPECT_EQ(by_taken.end(g), by_compiled.end(g)) << p << " at " << i;
                }
            }
        EXPECT_EQ(taken.capture_count(), compiled.capture_count()) << p;
    }
    // A pattern that does not compile has no stored form, and one given
    // none is compiled when used: its error is the usual one.
    const Regex bad("(unclosed", Util::kAnchored);
    EXPECT_TRUE(bad.stored_checked_form().empty());
    const Regex bad_too("(unclosed", Util::kAnchored);
    bad_too.take_checked_form("");
    Util::RegexScanner scanner(ct);
    EXPECT_THROW(scanner.match_at(bad_too, 0), Util::RegexError);
}

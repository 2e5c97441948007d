#include <sorrel/entities.hpp>
#include <sorrel/front_matter.hpp>
#include <sorrel/parser/inline.hpp>
#include <sorrel/utils.hpp>

#include <gtest/gtest.h>

#include <cctype>

using namespace Sorrel;

TEST(Entities, TableHasEveryNameWithSemicolon) {
    EXPECT_EQ(entity_count(), 2125u);
    EXPECT_EQ(lookup_entity("amp"), "&");
    EXPECT_EQ(lookup_entity("AMP"), "&");
    EXPECT_FALSE(lookup_entity("Amp"));
    EXPECT_EQ(lookup_entity("Zscr"), "\xF0\x9D\x92\xB5");               // U+1D4B5
    EXPECT_EQ(lookup_entity("NotEqualTilde"), "\xE2\x89\x82\xCC\xB8");  // two characters
}

TEST(Entities, LookupFindsEveryNameByItsBytes) {
    // The names are searched in byte order, where a name sorts before the
    // longer names it begins ("sup" before "sup1"); the first and the last
    // name, and what lies between names, are where a search goes wrong.
    const std::pair<const char*, const char*> found[] = {
        {"AElig", "\xC3\x86"}, {"sup", "\xE2\x8A\x83"}, {"sup1", "\xC2\xB9"}, {"sup3", "\xC2\xB3"},
        {"supE", "\xE2\xAB\x86"}, {"frac12", "\xC2\xBD"}, {"zwnj", "\xE2\x80\x8C"}, {"lt", "<"}, {"LT", "<"},
    };
    for (const auto& [name, text] : found) EXPECT_EQ(lookup_entity(name), text) << name;
    for (const char* name : {"", "A", "AEli", "AEligx", "sup0", "zwnjz", "zzzz", "\x7F", "amp;"})
        EXPECT_FALSE(lookup_entity(name)) << name;
}

TEST(Entities, DecodeEntity) {
    struct Case {
        const char* body;
        const char* out;
    } cases[] = {
        {"", "&;"},
        {"#", "&#;"},
        {"#x", "&#x;"},
        {"#35", "#"},
        {"#x23", "#"},
        {"#X23", "#"},
        {"#0", "\xEF\xBF\xBD"},
        {"#128", "\xE2\x82\xAC"},
        {"#129", "\xC2\x81"},
        {"#xD800", "\xEF\xBF\xBD"},
        {"#x110000", "\xEF\xBF\xBD"},
        {"#99999999999999999999", "\xEF\xBF\xBD"},
        {"#x10FFFF", "\xF4\x8F\xBF\xBF"},
        {"#x1F600", "\xF0\x9F\x98\x80"},
        {"nosuch", "&nosuch;"},
        {"Amp", "&Amp;"},
    };
    for (const auto& c : cases) EXPECT_EQ(Utils::decode_entity(c.body), c.out) << c.body;
}

TEST(Entities, DecodeEntitiesAndUnescape) {
    EXPECT_EQ(Utils::decode_entities("a &amp; b &#123 c &nosuch; &;"), "a & b { c &nosuch; &;");
    EXPECT_EQ(Utils::decode_entities("no references"), "no references");
    EXPECT_EQ(Utils::unescape("\\*"), "*");
    EXPECT_EQ(Utils::unescape("\\a"), "\\a");
    EXPECT_EQ(Utils::unescape("\\\\"), "\\");
    EXPECT_EQ(Utils::unescape("\\&amp;"), "&");  // references first
    EXPECT_EQ(Utils::unescape("&#92;*"), "*");   // a decoded backslash escapes
}

TEST(LinkSyntax, NormalizeUri) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a b", "a%20b"},
        {"?x=1&y=2", "?x=1&y=2"},
        {"caf\xC3\xA9", "caf%C3%A9"},
        {"100%", "100%25"},
        {"%zz", "%25zz"},
        // Escapes already in a destination keep their meaning.
        {"a%2Fb", "a%2Fb"},
        {"q?a=%26&b=%23", "q?a=%26&b=%23"},
        {"%7e", "%7e"},
        {"<[\\]^`{|}>", "%3C%5B%5C%5D%5E%60%7B%7C%7D%3E"},
        {"&amp;", "&"},
        // Runs of characters that stand for themselves, between others.
        {"https://x.org/a_b-c~d.e(f)*!$',;:@=+#top", "https://x.org/a_b-c~d.e(f)*!$',;:@=+#top"},
        {"a b%41c\"d\x7F", "a%20b%41c%22d%7F"},
    };
    for (const auto& c : cases) EXPECT_EQ(Utils::normalize_uri(c.in), c.out) << c.in;
}

TEST(LinkSyntax, NormalizeUriSeesEveryByteAtEveryPosition) {
    // One byte of each value at each position of an address long enough for
    // the sixteen-byte scan: it is kept, or escaped as %XX ("%" followed
    // by two hex digits stays an escape).
    const std::string kept = "-._~&+,()'#*!$/:;?@=";
    for (int b = 1; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const bool keep = (b < 0x80 && std::isalnum(b)) || kept.find(c) != std::string::npos;
        for (std::size_t at : {0u, 1u, 15u, 16u, 17u, 31u, 33u, 40u}) {
            std::string uri(41, 'a');
            uri[at] = c;
            std::string want = uri;
            if (!keep && c != '%') {
                static constexpr char kHex[] = "0123456789ABCDEF";
                want = uri.substr(0, at) + "%" + kHex[b >> 4] + kHex[b & 15] + uri.substr(at + 1);
            } else if (c == '%' && at + 2 >= uri.size()) {
                want = uri.substr(0, at) + "%25" + uri.substr(at + 1);
            }
            ASSERT_EQ(Utils::normalize_uri(uri), want) << b << " at " << at;
        }
    }
}

// A destination is taken as it is written only when normalising it would
// leave it so: one byte of each value at each position of destinations
// shorter and longer than the sixteen-byte scan.
TEST(LinkSyntax, DestinationIsNormalOnlyWhenNormalisingKeepsIt) {
    for (std::size_t size : {1u, 5u, 15u, 16u, 17u, 31u, 33u}) {
        EXPECT_TRUE(Utils::destination_is_normal(std::string(size, 'a')));
        for (int b = 0; b < 256; ++b) {
            for (std::size_t at : {std::size_t{0}, size / 2, size - 1}) {
                std::string raw(size, 'a');
                raw[at] = static_cast<char>(b);
                const bool unchanged = Utils::normalize_destination(raw) == raw;
                const bool normal = Utils::destination_is_normal(raw);
                // ("&", "\\" and "%" may come through unescaping and
                // escaping as they are: they are always taken the long way.)
                if (b == '&' || b == '\\' || b == '%')
                    EXPECT_FALSE(normal) << b << " at " << at;
                else
                    EXPECT_EQ(normal, unchanged) << b << " at " << at << " of " << size;
            }
        }
    }
    EXPECT_TRUE(Utils::destination_is_normal(""));
}

TEST(LinkSyntax, NormalizeReferenceLabel) {
    EXPECT_EQ(Utils::normalize_reference_label("[Foo Bar]"), "foo bar");
    EXPECT_EQ(Utils::normalize_reference_label("[ Foo\nBar ]"), "foo bar");
    EXPECT_EQ(Utils::normalize_reference_label("[a  b]"), "a  b");           // inner runs stay
    EXPECT_EQ(Utils::normalize_reference_label("[\xC4\xB0]"), "i\xCC\x87");  // U+0130
    EXPECT_EQ(Utils::normalize_reference_label("[\xC3\x9F]"), "\xC3\x9F");   // lower case, not folding
    EXPECT_EQ(Utils::normalize_reference_label("[\xCE\xA3]"), "\xCF\x83");
    // ASCII white space at the ends goes, with or without letters beyond ASCII.
    EXPECT_EQ(Utils::normalize_reference_label("[\tZ\x0B\r]"), "z");
    EXPECT_EQ(Utils::normalize_reference_label("[ \xC3\x89\nX\t]"), "\xC3\xA9 x");
    EXPECT_EQ(Utils::normalize_reference_label("[ \n ]"), "");
}

namespace {
struct Def {
    std::int32_t consumed;
    std::string dest, title;
    bool stored;
};
Def define(std::string_view text, bool gfm = false) {
    Options o;
    o.gfm = gfm;
    Parser::Inline p(o);
    RefMap map;
    Def d{p.scan_reference_definition(text, map), "", "", false};
    if (!map.empty()) {
        d.stored = true;
        d.dest = map.begin()->second.destination;
        d.title = map.begin()->second.title;
    }
    return d;
}
}  // namespace

TEST(LinkSyntax, ReferenceDefinitions) {
    struct Case {
        const char* text;
        std::int32_t consumed;
        const char* dest;
        const char* title;
    } cases[] = {
        {"[foo]: /url \"title\"\n", 20, "/url", "title"},
        {"[foo]: /url 'title'\nrest\n", 20, "/url", "title"},
        {"[foo]: /url (title)\n", 20, "/url", "title"},
        {"[foo]:\n/url\n\"next line\"\n", 24, "/url", "next line"},
        {"[foo]: <>\n", 10, "", ""},
        {"[foo]:\n", 0, "", ""},
        {"[foo]: <my url>\n", 16, "my%20url", ""},
        {"[foo]: /a\\)b\n", 13, "/a)b", ""},
        {"[foo]: /u(x y\n", 0, "", ""},  // the destination ends at the blank; then "y" spoils the line
        {"[foo]: /url \"title\" junk\n", 0, "", ""},
        {"[foo]: /url\n\"title\" junk\n", 12, "/url", ""},
        {"[foo\\]: /url\n", 0, "", ""},
        {"[foo\\\\]: /url\n", 14, "/url", ""},
        {"[]: /url\n", 0, "", ""},
        {"[ ]: /url\n", 0, "", ""},
    };
    for (const auto& c : cases) {
        Def d = define(c.text);
        EXPECT_EQ(d.consumed, c.consumed) << c.text;
        if (c.consumed > 0) {
            EXPECT_EQ(d.dest, c.dest) << c.text;
            EXPECT_EQ(d.title, c.title) << c.text;
        }
    }
}

TEST(LinkSyntax, LabelLengthLimitAndFootnoteLabels) {
    std::string ok = "[" + std::string(999, 'a') + "]: /u\n";
    std::string too_long = "[" + std::string(1000, 'a') + "]: /u\n";
    EXPECT_GT(define(ok).consumed, 0);
    EXPECT_EQ(define(too_long).consumed, 0);
    // With footnotes on, "[^x]: ..." is never a link reference definition.
    EXPECT_GT(define("[^1]: /u\n").consumed, 0);
    EXPECT_EQ(define("[^1]: /u\n", true).consumed, 0);
}

// The quick test on a label's ends never turns away a label that names a
// definition: each raw label, once its normal form is defined, passes; an
// unrelated one does not. Labels of blanks only pass only where a blank
// label was added.
TEST(LinkSyntax, LabelEndsPassEveryLabelThatNamesADefinition) {
    const std::string_view raws[] = {
        "[foo]", "[Foo]", "[ FOO ]", "[\tfoo\r]", "[\vA b\f]", "[a\nb]", "[\nZ\n]", "[x]", "[!NOTE]",
        "[^1]", "[foo\\]", "[*]", "[ab]", "[Stra\xc3\x9f" "e]", "[\xc3\xa9]", "[K\xe2\x80\xa8]", "[]", "[ \t]",
    };
    for (std::string_view raw : raws) {
        LabelEnds ends;
        ends.add(Utils::normalize_reference_label(raw));
        EXPECT_TRUE(ends.may_hold(LabelEnds::of_raw(raw))) << raw;
        for (std::string_view other : raws) {
            if (Utils::normalize_reference_label(other) == Utils::normalize_reference_label(raw)) {
                EXPECT_TRUE(ends.may_hold(LabelEnds::of_raw(other))) << raw << " / " << other;
            }
        }
    }
    LabelEnds foo;
    foo.add("foo");
    for (std::string_view raw : {"[x]", "[!NOTE]", "[fox]", "[]", "[ ]"}) {
        EXPECT_FALSE(foo.may_hold(LabelEnds::of_raw(raw))) << raw;
    }
    // A label beyond ASCII is not told by its ends.
    EXPECT_TRUE(foo.may_hold(LabelEnds::of_raw("[\xc3\xa9]")));
    LabelEnds all;
    all.add_all();
    EXPECT_TRUE(all.may_hold(LabelEnds::of_raw("[x]")));
    EXPECT_TRUE(all.may_hold(LabelEnds::of_raw("[]")));
    // A map marks the labels it holds.
    RefMap map;
    map.try_emplace("foo", Reference{"/f", ""});
    EXPECT_TRUE(map.label_ends().may_hold(LabelEnds::of_raw("[ FOO ]")));
    EXPECT_FALSE(map.label_ends().may_hold(LabelEnds::of_raw("[bar]")));
}

TEST(LinkSyntax, FirstDefinitionWins) {
    Options o;
    Parser::Inline p(o);
    RefMap map;
    EXPECT_GT(p.scan_reference_definition("[A]: /first\n", map), 0);
    EXPECT_EQ(p.scan_reference_definition("[a]: /second\n", map), 13);
    EXPECT_EQ(map.at("a").destination, "/first");
}

// Enough labels that their places in the table run into each other and
// the table grows many times: each is found with its own definition, a
// second definition of a label changes nothing, and the entries keep their
// order and their places.
TEST(LinkSyntax, ReferenceMapKeepsEveryLabel) {
    RefMap map;
    EXPECT_EQ(map.find("x"), map.end());
    EXPECT_THROW(map.at("x"), std::out_of_range);
    const Reference* first = nullptr;
    constexpr int kLabels = 5000;
    for (int i = 0; i < kLabels; ++i) {
        EXPECT_TRUE(map.try_emplace("l" + std::to_string(i), Reference{"/" + std::to_string(i), "t"}));
        if (i == 0) first = &map.begin()->second;
        EXPECT_FALSE(map.try_emplace("l" + std::to_string(i / 2), Reference{"/again", ""}));
    }
    EXPECT_EQ(map.size(), static_cast<std::size_t>(kLabels));
    EXPECT_EQ(first, &map.at("l0"));
    int index = 0;
    for (const auto& [label, reference] : map) {
        EXPECT_EQ(label, "l" + std::to_string(index));
        EXPECT_EQ(reference.destination, "/" + std::to_string(index));
        ++index;
    }
    for (int i = 0; i < kLabels; ++i) EXPECT_EQ(map.at("l" + std::to_string(i)).destination, "/" + std::to_string(i));
    for (int i = kLabels; i < 2 * kLabels; ++i) EXPECT_EQ(map.count("l" + std::to_string(i)), 0u);
    EXPECT_EQ(map.count(""), 0u);
}

TEST(TagFilter, NeutralisesListedTagsOnly) {
    EXPECT_EQ(Utils::tag_filter("<script>"), "&lt;script>");
    EXPECT_EQ(Utils::tag_filter("</ Style >"), "&lt;/ Style >");
    EXPECT_EQ(Utils::tag_filter("<TEXTAREA>x<xmp>"), "&lt;TEXTAREA>x&lt;xmp>");
    EXPECT_EQ(Utils::tag_filter("<titles><tt><b>"), "<titles><tt><b>");
    EXPECT_EQ(Utils::tag_filter("plain"), "plain");
}

TEST(Timing, Message) {
    EXPECT_EQ(Utils::timing_message("rendering", 1.5), "rendering: 1.5ms");
    EXPECT_EQ(Utils::timing_message("rendering", 2.0), "rendering: 2.0ms");
    EXPECT_EQ(Utils::timing_message("block parsing", 0.532), "block parsing: 0.532ms");
}

TEST(FrontMatter, OnlyAKeyedHeaderThatStandsApartFromTheDocument) {
    struct Case {
        const char* source;
        const char* yaml;  // nullptr: no header
    } cases[] = {
        {"---\ntitle: A\ntags: [a, b]\n---\n\n# Text\n", "title: A\ntags: [a, b]\n"},
        {"---  \r\n# comment\n\nlist:\n  - x\n---\r\nrest", "# comment\n\nlist:\n  - x\n"},
        {"---\nkey:\n---", "key:\n"},
        // A rule and a setext heading, not YAML.
        {"---\nTitle\n---\n", nullptr},
        {"---\nsee: http://x\nmore\n", nullptr},  // never closed
        {"---\n---\n", nullptr},
        {"\n---\nk: v\n---\n", nullptr},
        {"----\nk: v\n---\n", nullptr},
        {"---\nk: v\n...\n", nullptr},
        // Lines that would reach past the closing line, or define a link.
        {"---\nk: v\n```\n---\nx\n", nullptr},
        {"---\nk: |\n  <div>\n---\n", nullptr},
        {"---\nk: v\n\n[r]: /u\n---\n[x][r]\n", nullptr},
        {"---\nk:v\n---\n", nullptr},
        {"---\n k: v\n---\n", nullptr},
    };
    for (const auto& c : cases) {
        const FrontMatter header = front_matter(c.source);
        if (!c.yaml) {
            EXPECT_EQ(header.length, 0u) << c.source;
            EXPECT_FALSE(front_matter_as_code(c.source)) << c.source;
            continue;
        }
        EXPECT_EQ(header.yaml, c.yaml) << c.source;
        const std::string_view source = c.source;
        const std::string_view rest = source.substr(header.length);
        EXPECT_EQ(front_matter_as_code(source), "```yaml\n" + std::string(c.yaml) + "```\n\n" + std::string(rest));
        EXPECT_TRUE(rest.empty() || rest.starts_with("\n") || rest == "rest") << c.source;
    }
}

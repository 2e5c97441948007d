#include "lorimel/theme.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdint>

#include "lorimel/embed_store.hpp"
#include "lorimel/compact_data.hpp"
#include "lorimel/theme_build.hpp"
#include "util/strings.hpp"

namespace Lorimel {

std::size_t Theme::slot_of(std::string_view type) const {
    // (Short type names: hashed a byte at a time, with no call.)
    return slot_of(type, Util::StableHash().feed(type).value());
}

std::size_t Theme::slot_of(std::string_view type, std::uint64_t h) const {
    const std::size_t mask = index_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(h ^ (h >> 29)) & mask;; i = (i + 1) & mask)
        if (index_[i] == 0 || styles_[index_[i] - 1].first == type) return i;
}

void Theme::set(std::string_view type, const Style& style) {
    if (!index_.empty())
        if (const std::uint32_t at = index_[slot_of(type)]) {
            styles_[at - 1].second = style;
            return;
        }
    add_new(type, Util::StableHash().feed(type).value(), style);
}

void Theme::add_new(std::string_view type, std::uint64_t hash, const Style& style) {
    make_room(styles_.size() + 1);
    const std::size_t slot = slot_of(type, hash);
    styles_.emplace_back(type, style);
    index_[slot] = static_cast<std::uint32_t>(styles_.size());
}

void Theme::make_room(std::size_t count) {
    if (2 * count <= index_.size()) return;
    index_.assign(std::max<std::size_t>(64, std::bit_ceil(2 * count)), 0);
    for (std::size_t i = 0; i < styles_.size(); ++i) index_[slot_of(styles_[i].first)] = static_cast<std::uint32_t>(i + 1);
}

const Style* Theme::find(std::string_view type) const {
    if (index_.empty()) return nullptr;
    const std::uint32_t at = index_[slot_of(type)];
    return at == 0 ? nullptr : &styles_[at - 1].second;
}

namespace {

// The words of a CamelCase type, each capitalised, one after another in
// `joined`, and where each of them ends in it (see style_candidates).
void camel_words(std::string_view type, std::string& joined, std::vector<std::size_t>& ends) {
    // A word starts at a capital after a lower-case letter or digit, and at
    // the last capital of a run followed by a lower-case letter; "_" ends a
    // word and is dropped.
    // (ASCII alone, as the C library tells it in the locale the programs
    // run in, without a call a character.)
    auto is_upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    auto is_lower = [](char c) { return c >= 'a' && c <= 'z'; };
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    joined.clear();
    ends.clear();
    std::size_t word_start = 0;  // in `joined`
    auto end_word = [&] {
        if (joined.size() > word_start) ends.push_back(joined.size());
        word_start = joined.size();
    };
    for (std::size_t i = 0; i < type.size(); ++i) {
        const char c = type[i];
        if (c == '_') {
            end_word();
            continue;
        }
        if (i > 0 && is_upper(c)) {
            const char prev = type[i - 1];
            if (is_lower(prev) || is_digit(prev) || (is_upper(prev) && i + 1 < type.size() && is_lower(type[i + 1])))
                end_word();
        }
        joined += joined.size() == word_start ? (is_lower(c) ? static_cast<char>(c - ('a' - 'A')) : c)
                                              : (is_upper(c) ? static_cast<char>(c + ('a' - 'A')) : c);
    }
    end_word();
}

}  // namespace

std::vector<std::string> style_candidates(std::string_view type) {
    std::string joined;
    std::vector<std::size_t> ends;
    camel_words(type, joined, ends);
    std::vector<std::string> out;
    if (ends.empty()) out.emplace_back(type);
    for (std::size_t n = ends.size(); n > 0; --n) out.emplace_back(joined, 0, ends[n - 1]);
    out.emplace_back("Background");
    return out;
}

const Style& Theme::style_for(std::string_view type) const {
    if (const Style* s = find(type)) return *s;
    // The candidates as views of one string: a type without a style of its
    // own is looked up once per type, but made a dozen strings.
    std::string joined;
    std::vector<std::size_t> ends;
    camel_words(type, joined, ends);
    if (ends.empty())
        if (const Style* s = find(type)) return *s;
    for (std::size_t n = ends.size(); n > 0; --n)
        if (const Style* s = find(std::string_view(joined).substr(0, ends[n - 1]))) return *s;
    if (const Style* s = find("Background")) return *s;
    throw Error("Missing hash key: \"Background\"");
}

namespace detail {

Style parse_style(std::string_view style_text) {
    Style s;
    std::vector<std::string> words;
    std::string w;
    for (char c : style_text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!w.empty()) words.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    if (!w.empty()) words.push_back(w);
    auto has = [&](const char* word) { return std::find(words.begin(), words.end(), word) != words.end(); };
    auto flag = [&](const char* on, const char* off) -> std::optional<bool> {
        if (has(off)) return false;
        if (has(on)) return true;
        return std::nullopt;
    };
    s.bold = flag("bold", "nobold");
    s.italic = flag("italic", "noitalic");
    s.underline = flag("underline", "nounderline");
    auto colour = [&](std::string_view prefix) -> std::optional<Palvet::Color> {
        for (const auto& word : words)
            if (word.starts_with(prefix)) return Palvet::Color::from_hex(word.substr(word.rfind('#') + 1));
        return std::nullopt;
    };
    s.color = colour("#");
    s.background = colour("bg:#");
    s.border = colour("border:#");
    return s;
}

void add_line_highlight(Theme& t) {
    if (t.has("LineHighlight")) return;
    const Style* bg = t.find("Background");
    if (!bg) throw Error("Missing hash key: \"Background\"");
    Style lh;
    if (bg->background) {
        const auto& c = *bg->background;
        int sum = c.red + c.green + c.blue;
        lh.background = Palvet::Color::shift_lightness(c, sum < 385 ? 0.2 : -0.2);
    } else {
        lh.background = Palvet::Color{127, 127, 127};
    }
    t.set("LineHighlight", lh);
}

}  // namespace detail

Theme Theme::from_compact(std::string_view compact) {
    CompactData::Reader in(compact, "Damaged compact theme");
    Theme t;
    t.name = in.string();
    const std::uint32_t count = in.count();
    // (Room for the styles and the line highlight, made once: a theme
    // damaged to claim more styles than that fails on reading them.)
    constexpr std::size_t kMostStyles = 1024;
    t.styles_.reserve(std::min<std::size_t>(count + 1, kMostStyles));
    t.make_room(std::min<std::size_t>(count + 1, kMostStyles));
    for (std::uint32_t n = count; n > 0; --n) {
        const std::string type = in.string();
        t.set(type, detail::parse_style(in.string()));
    }
    if (!in.done()) in.damaged();
    detail::add_line_highlight(t);
    return t;
}

namespace {

// The styles a base16 scheme gives: the colour (and background) by its
// place in the scheme's sixteen, and the attributes.
struct Base16Row {
    std::string_view type;
    int colour;
    int background;  // -1: none
    bool bold, italic, underline;
};
constexpr Base16Row kBase16Rows[] = {
    {"Background", 0x05, 0x00, true, false, false},
    {"LineHighlight", 0x0D, 0x01, false, false, false},
    {"Text", 0x05, -1, false, false, false},
    {"Error", 0x08, -1, false, false, false},
    {"Comment", 0x03, -1, false, false, false},
    {"CommentPreproc", 0x0F, -1, false, false, false},
    {"CommentPreprocFile", 0x0B, -1, true, false, false},
    {"Keyword", 0x0E, -1, false, false, false},
    {"KeywordType", 0x08, -1, false, false, false},
    {"NameAttribute", 0x0D, -1, false, false, false},
    {"NameBuiltin", 0x08, -1, false, false, false},
    {"NameBuiltinPseudo", 0x08, -1, false, true, false},
    {"NameClass", 0x0D, -1, false, false, false},
    {"NameConstant", 0x09, -1, false, false, false},
    {"NameDecorator", 0x09, -1, false, true, false},
    {"NameFunction", 0x0D, -1, false, false, false},
    {"NameNamespace", 0x0E, -1, false, true, false},
    {"NameTag", 0x0E, -1, false, false, false},
    {"NameVariable", 0x0D, -1, false, false, false},
    {"NameVariableInstance", 0x08, -1, false, false, false},
    {"LiteralNumber", 0x09, -1, false, false, false},
    {"Operator", 0x0C, -1, false, false, false},
    {"OperatorWord", 0x0E, -1, false, false, false},
    {"Literal", 0x0B, -1, false, false, false},
    {"LiteralString", 0x0B, -1, false, false, false},
    {"LiteralStringInterpol", 0x0F, -1, false, false, false},
    {"LiteralStringRegex", 0x0C, -1, false, false, false},
    {"LiteralStringSymbol", 0x09, -1, false, false, false},
    {"Punctuation", 0x05, -1, false, false, false},
    {"TextWhitespace", 0x05, -1, false, false, false},
    {"CommentMultiline", 0x03, -1, false, true, false},
    {"LiteralStringSingle", 0x0B, -1, false, false, false},
    {"LiteralStringOther", 0x0B, -1, false, false, false},
    {"LiteralStringChar", 0x0B, -1, false, false, false},
    {"LiteralStringBacktick", 0x0B, -1, false, false, false},
    {"LiteralStringAffix", 0x09, -1, false, false, false},
    {"LiteralStringDoc", 0x0D, -1, false, true, false},
    {"LiteralStringEscape", 0x0F, -1, false, false, false},
    {"LiteralNumberFloat", 0x09, -1, false, false, false},
    {"LiteralNumberHex", 0x09, -1, false, false, false},
    {"LiteralNumberInteger", 0x09, -1, false, false, false},
    {"LiteralNumberOct", 0x09, -1, false, false, false},
    {"LiteralNumberBin", 0x09, -1, false, false, false},
    {"KeywordReserved", 0x0E, -1, true, false, false},
    {"KeywordDeclaration", 0x0E, -1, false, true, false},
    {"KeywordNamespace", 0x0E, -1, false, false, false},
    {"KeywordPseudo", 0x0E, -1, false, true, false},
    {"KeywordConstant", 0x08, -1, false, false, false},
    {"CommentSpecial", 0x0F, -1, true, false, false},
    {"CommentHashbang", 0x03, -1, true, false, false},
    {"GenericHeading", 0x0D, -1, true, false, false},
    {"GenericSubheading", 0x0D, -1, true, true, false},
    {"GenericStrong", 0x08, -1, true, false, false},
    {"GenericEmph", 0x09, -1, false, true, false},
    {"GenericDeleted", 0x08, -1, false, false, false},
    {"GenericInserted", 0x0B, -1, false, false, false},
    {"GenericPrompt", 0x0D, -1, false, false, false},
    {"GenericOutput", 0x05, -1, false, false, false},
    {"GenericTraceback", 0x08, -1, false, false, false},
    {"GenericError", 0x08, -1, false, false, false},
    {"GenericUnderline", 0x05, -1, false, false, true},
    {"Other", 0x05, -1, false, false, false},
};

// from_base16 adds every row as a new type: no type may come twice.
constexpr bool rows_distinct() {
    for (std::size_t i = 0; i < std::size(kBase16Rows); ++i)
        for (std::size_t j = i + 1; j < std::size(kBase16Rows); ++j)
            if (kBase16Rows[i].type == kBase16Rows[j].type) return false;
    return true;
}
static_assert(rows_distinct(), "a base16 row names a type twice");

// The rows' types hashed when the program is built: a theme is made on
// every start with colour.
constexpr auto kBase16Hashes = [] {
    std::array<std::uint64_t, std::size(kBase16Rows)> hashes{};
    for (std::size_t i = 0; i < hashes.size(); ++i) hashes[i] = Util::StableHash().feed(kBase16Rows[i].type).value();
    return hashes;
}();

}  // namespace

Theme Theme::from_base16(std::string_view name) {
    // The colours as the build read them where it could, else from the
    // scheme's file.
    const std::optional<std::array<Palvet::Color, 16>> stored = Palvet::palette(name);
    std::optional<Palvet::Theme> scheme;
    if (!stored) scheme = Palvet::theme(name);
    auto colour = [&](int index) {
        if (!scheme) return (*stored)[static_cast<std::size_t>(index) % 16];
        constexpr char kHex[] = "0123456789ABCDEF";
        const char key[] = {'0', kHex[index % 16], '\0'};
        return scheme->color(key);
    };
    Theme t;
    t.name = std::string(name);
    t.base16 = true;
    t.styles_.reserve(std::size(kBase16Rows));
    t.make_room(std::size(kBase16Rows));
    for (std::size_t i = 0; i < std::size(kBase16Rows); ++i) {
        const Base16Row& r = kBase16Rows[i];
        Style s;
        s.color = colour(r.colour);
        if (r.background >= 0) s.background = colour(r.background);
        if (r.bold) s.bold = true;
        if (r.italic) s.italic = true;
        if (r.underline) s.underline = true;
        // The rows name each type once.
        t.add_new(r.type, kBase16Hashes[i], s);
    }
    return t;
}

Theme theme(std::string_view name) {
    // The XML themes are read in their compact form (made at build time):
    // no XML library is loaded. Most themes are base16 schemes: they are
    // looked for without a failed read (and its exception) on every start.
    if (auto compact = CompactData::find(CompactData::themes, CompactData::themes_count, name)) {
        try {
            return Theme::from_compact(*compact);
        } catch (const std::exception&) {
            // A theme that cannot be read gives way to the base16 scheme.
        }
    }
    try {
        return Theme::from_base16(name);
    } catch (const std::exception& e) {
        throw Error("Error loading theme " + std::string(name) + ": " + e.what());
    }
}

std::vector<std::string> theme_names() {
    std::vector<std::string> names =
        EmbedStore::file_names(ThemeFiles::set(), [](std::string_view file) { return file != "LICENSE" && file != "README"; });
    const std::vector<std::string> schemes = Palvet::theme_names();
    names.insert(names.end(), schemes.begin(), schemes.end());
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::optional<std::string> explicit_code_theme(std::optional<std::string_view> option) {
    if (!option) return std::nullopt;
    std::string_view v = Util::strip(*option);
    if (v.empty() || Util::iequals_ascii(v, "auto")) return std::nullopt;
    return std::string(v);
}

std::string default_code_theme(bool light_background) {
    return light_background ? "papercolor-light" : "papercolor-dark";
}

}  // namespace Lorimel

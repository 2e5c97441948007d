// The highlighter passes rules over without asking the regex engine (a
// one-class rule's tables, sequences of plain items, word groups, names
// that must be followed by a sign, literal prefixes, the bytes a match can
// begin with): every shortcut must agree with the engine. Input: a flag
// byte, then up to three patterns and a subject, separated by NUL bytes. A
// definition with one rule per pattern tokenizes the subject, and the tokens
// must be those of trying the plain patterns in order at every position;
// each shortcut is also checked against the engine on its own at every
// character of the subject.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lorimel/lexer.hpp"
#include "util/regex.hpp"
#include "util/utf8.hpp"

namespace {

constexpr Util::RegexLimits kLimits{10'000'000, 64 * 1024};
const char* const kTypes[] = {"Keyword", "NameFunction", "LiteralString"};

// A pattern as an XML attribute value; nothing for a byte XML cannot hold.
bool escape_attribute(std::string_view s, std::string& out) {
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') return false;
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
    return true;
}

bool begins_with(std::string_view text, std::string_view prefix, bool caseless) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i], b = prefix[i];
        if (caseless && a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (caseless && b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

std::size_t char_length(std::string_view text, std::size_t at) {
    const auto b = static_cast<unsigned char>(text[at]);
    const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    return std::min(len, text.size() - at);
}

struct Piece {
    std::string type;
    std::string value;
};

// Adjacent tokens of one type joined, empty ones dropped: how the tokens
// are cut at line feeds is not what is compared.
void add(std::vector<Piece>& out, std::string_view type, std::string_view value) {
    if (value.empty()) return;
    if (!out.empty() && out.back().type == type)
        out.back().value += value;
    else
        out.push_back({std::string(type), std::string(value)});
}

void print(const Piece& p) {
    std::fprintf(stderr, "  %s [", p.type.c_str());
    for (const char c : p.value) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7f)
            std::fputc(c, stderr);
        else
            std::fprintf(stderr, "\\x%02x", b);
    }
    std::fprintf(stderr, "]\n");
}

// Each shortcut the definition reads from `pattern` against the engine, at
// every character of `text`.
void check_shortcuts(const std::string& pattern, const Util::Regex& re, const Util::CheckedText& checked,
                     bool caseless, bool dot_all) {
    const std::string_view text = checked.view();
    const auto run = Lorimel::class_run_of(pattern, caseless);
    const auto sequence = Lorimel::sequence_of(pattern, caseless, dot_all);
    std::size_t groups[2 * (Lorimel::Sequence::kMaxGroups + 1)];
    const auto words = Lorimel::word_list_of(pattern, caseless);
    const auto name = Lorimel::name_then_of(pattern);
    const std::string prefix = Lorimel::literal_prefix(pattern, caseless);
    const Lorimel::FirstBytes first = Lorimel::first_bytes_of(pattern, caseless);
    const auto second = Lorimel::second_bytes_of(pattern, caseless);
    std::vector<std::size_t> offsets;
    for (std::size_t at = 0; at < text.size(); at += char_length(text, at)) {
        bool matched = false;
        try {
            matched = re.match_at(checked, at, offsets);
        } catch (const Util::RegexError&) {
            return;  // a limit: the highlighter shows such text plain
        }
        const std::size_t end = matched ? offsets[1] : 0;
        if (run) {
            const int got = run->match(text, at);
            if (got == Lorimel::ClassRun::kNoMatch && matched) std::abort();
            if (got >= 0 && (!matched || static_cast<std::size_t>(got) != end)) std::abort();
        }
        if (sequence) {
            // Its end and every group as the engine has them.
            const int got = sequence->match(text, at, groups);
            if (got == Lorimel::Sequence::kNoMatch && matched) std::abort();
            if (got >= 0) {
                if (!matched || static_cast<std::size_t>(got) != end || offsets.size() != 2 * (sequence->groups + 1))
                    std::abort();
                for (std::size_t k = 0; k < offsets.size(); ++k)
                    if (groups[k] != offsets[k]) std::abort();
            }
        }
        if (!matched) continue;
        if (words && !words->may_match(text, at)) std::abort();
        if (name && !name->may_match(text, at)) std::abort();
        if (!begins_with(text.substr(at), prefix, caseless)) std::abort();
        if (first.kind == Lorimel::FirstBytes::Kind::Bytes && !first.bytes.test(static_cast<unsigned char>(text[at]))) {
            std::fprintf(stderr, "[%s] matches at %zu, byte %02x, not among its first bytes\n", pattern.c_str(), at,
                         static_cast<unsigned char>(text[at]));
            std::abort();
        }
        if (first.kind == Lorimel::FirstBytes::Kind::Unknown) {
            // The engine's own account of where a match can begin.
            const auto bytes = re.start_bytes();
            if (bytes && !bytes->test(static_cast<unsigned char>(text[at]))) std::abort();
            if (re.starts_at_line_starts() && at > 0 && text[at - 1] != '\n' && text[at - 1] != '\r') std::abort();
        }
        if (second && (at + 1 >= text.size() || !second->test(static_cast<unsigned char>(text[at + 1]))))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 4096) return 0;
    const std::uint8_t flags = data[0];
    const bool caseless = flags & 1, not_multiline = flags & 2, dot_all = flags & 4, ensure_nl = flags & 8;
    std::vector<std::string_view> parts;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    for (std::size_t cut; parts.size() < 3 && (cut = rest.find('\0')) != std::string_view::npos;) {
        parts.push_back(rest.substr(0, cut));
        rest.remove_prefix(cut + 1);
    }
    if (parts.empty()) return 0;
    const std::string_view subject = rest;

    std::string xml = "<lexer><config><name>F</name>";
    if (caseless) xml += "<case_insensitive>true</case_insensitive>";
    if (not_multiline) xml += "<not_multiline>true</not_multiline>";
    if (dot_all) xml += "<dot_all>true</dot_all>";
    if (ensure_nl) xml += "<ensure_nl>true</ensure_nl>";
    xml += "</config><rules><state name=\"root\">";
    std::uint32_t re_flags = Util::kAnchored | Util::kNoStartOptimize;
    if (!not_multiline) re_flags |= Util::kMultiline;
    if (dot_all) re_flags |= Util::kDotAll;
    if (caseless) re_flags |= Util::kCaseless;
    std::vector<std::string> patterns;
    std::vector<std::unique_ptr<Util::Regex>> plain;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string pattern = Util::Utf8::sanitize(parts[i]);
        // XML holds no U+FFFE or U+FFFF either: its reader would keep part
        // of such a definition, which then is not the one compared.
        if (pattern.find("\xef\xbf\xbe") != std::string::npos || pattern.find("\xef\xbf\xbf") != std::string::npos)
            return 0;
        // "\K" moves a match's start past text the match consumed, and the
        // tokenizer writes a token from where the match starts, so that text
        // is lost. No definition uses it; the comparison is left to what
        // definitions do.
        if (pattern.find("\\K") != std::string::npos) return 0;
        xml += "<rule pattern=\"";
        if (!escape_attribute(pattern, xml)) return 0;
        xml += "\"><token type=\"";
        xml += kTypes[i];
        xml += "\"/></rule>";
        patterns.push_back(not_multiline ? pattern : "(?m)" + pattern);
        plain.push_back(std::make_unique<Util::Regex>(patterns.back(), re_flags, kLimits));
        try {
            plain.back()->compile_for_checked_text();
        } catch (const Util::RegexError&) {
            return 0;
        }
    }
    xml += "</state></rules></lexer>";

    auto lexer = std::make_shared<Lorimel::RegexLexer>();
    try {
        Lorimel::LexerTemplate t = Lorimel::RegexLexer::from_xml(xml);
        const auto root = t.states->find("root");
        if (root == t.states->end() || root->second->rules().size() != parts.size()) return 0;
        lexer->config = t.config;
        lexer->states = t.states;
    } catch (const Lorimel::Error&) {
        return 0;
    }
    auto base = lexer->tokenizer(subject);
    auto* tokenizer = dynamic_cast<Lorimel::Tokenizer*>(base.get());
    if (!tokenizer) std::abort();
    const std::string text = tokenizer->text;
    const Util::CheckedText checked(text, Util::CheckedText::KnownValid{});
    for (std::size_t i = 0; i < plain.size(); ++i) check_shortcuts(patterns[i], *plain[i], checked, caseless, dot_all);

    std::vector<Piece> got;
    try {
        for (const Lorimel::Token& t : base->collect()) add(got, t.type.str(), t.value);
    } catch (const Lorimel::Error&) {
        return 0;  // a limit or a rule that makes no progress: shown plain
    }
    std::vector<Piece> want;
    std::vector<std::size_t> offsets;
    for (std::size_t pos = 0; pos < text.size();) {
        bool matched = false;
        for (std::size_t i = 0; i < plain.size() && !matched; ++i) {
            try {
                matched = plain[i]->match_at(checked, pos, offsets);
            } catch (const Util::RegexError&) {
                return 0;
            }
            if (!matched) continue;
            if (offsets[1] <= pos) {  // no progress, yet the tokenizer went on
                std::fprintf(stderr, "pattern %zu [%s] matches nothing at %zu of %zu\n", i, patterns[i].c_str(), pos,
                             text.size());
                for (const Piece& p : got) print(p);
                std::abort();
            }
            add(want, kTypes[i], std::string_view(text).substr(pos, offsets[1] - pos));
            pos = offsets[1];
        }
        if (matched) continue;
        const std::size_t len = text[pos] == '\n' ? 1 : char_length(text, pos);
        add(want, text[pos] == '\n' ? "Text" : "Error", std::string_view(text).substr(pos, len));
        pos += len;
    }
    const bool same = got.size() == want.size() && std::equal(got.begin(), got.end(), want.begin(), [](auto& a, auto& b) {
                          return a.type == b.type && a.value == b.value;
                      });
    if (!same) {
        for (const auto* list : {&got, &want}) {
            std::fprintf(stderr, list == &got ? "tokenizer:\n" : "patterns in order:\n");
            for (const Piece& p : *list) print(p);
        }
        std::abort();
    }
    return 0;
}

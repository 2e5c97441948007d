#include <math_text/inline_math.hpp>
#include <math_text/tex_syntax.hpp>

#include <util/regex.hpp>
#include <util/utf8.hpp>

#include <string>
#include <unordered_map>

namespace MathRender {

namespace {

// Markup made by the conversion is carried through the textual rules as
// single private-use characters, so that escaping the formula's own text at
// the end leaves it alone, and a script rule still sees one character.
constexpr char32_t kMarkerBase = 0xF0000;  // + index into LATEX_SYMBOLS
constexpr char32_t kSupOpen = 0xF00F0;
constexpr char32_t kSupClose = 0xF00F1;
constexpr char32_t kSubOpen = 0xF00F2;
constexpr char32_t kSubClose = 0xF00F3;
constexpr char32_t kMarkerLast = 0xF00FF;

bool is_marker(char32_t cp) { return cp >= kMarkerBase && cp <= kMarkerLast; }

// Command -> what step 1 writes: the text itself, or a marker for texts
// holding markup (entities).
const std::unordered_map<std::string, std::string>& command_texts() {
    static const std::unordered_map<std::string, std::string> table = [] {
        std::unordered_map<std::string, std::string> t;
        for (std::size_t i = 0; i < LATEX_SYMBOLS.size(); ++i) {
            const auto& [command, text] = LATEX_SYMBOLS[i];
            bool markup = text.find('&') != std::string_view::npos;
            t.emplace(command, markup ? Util::Utf8::encode(kMarkerBase + static_cast<char32_t>(i)) : std::string(text));
        }
        return t;
    }();
    return table;
}

std::string wrap(std::string_view group, char32_t open, char32_t close) {
    return Util::Utf8::encode(open) + std::string(group) + Util::Utf8::encode(close);
}

}  // namespace

std::string latex_to_html(std::string_view tex) {
    // The formula's own characters never pose as markers.
    std::string s;
    s.reserve(tex.size());
    Util::Utf8::for_each(tex, [&](char32_t cp, std::size_t at, std::size_t len) {
        if (is_marker(cp))
            Util::Utf8::append(s, Util::Utf8::kReplacement);
        else
            s.append(tex.substr(at, len));
    });

    // \newline ends a row as \\ does.
    for (std::size_t at = s.find("\\newline"); at != std::string::npos; at = s.find("\\newline", at + 1))
        if (TexSyntax::command_at(s, at, "newline") && (at == 0 || s[at - 1] != '\\')) s.replace(at, 8, "\\\\");
    s = commands_regex().replace(unwrap_named_commands(s), [](const Util::Match& m) {
        auto it = command_texts().find(std::string(m.group()));
        return it == command_texts().end() ? std::string(m.group()) : it->second;
    });
    s = apply_structure_rules(s, [](std::string_view content, std::string_view, bool sup) {
        return sup ? wrap(content, kSupOpen, kSupClose) : wrap(content, kSubOpen, kSubClose);
    });

    std::string out;
    out.reserve(s.size() + s.size() / 4);
    Util::Utf8::for_each(s, [&](char32_t cp, std::size_t at, std::size_t len) {
        switch (cp) {
            case '&':
                out += "&amp;";
                return;
            case '<':
                out += "&lt;";
                return;
            case '>':
                out += "&gt;";
                return;
            case kSupOpen:
                out += "<sup>";
                return;
            case kSupClose:
                out += "</sup>";
                return;
            case kSubOpen:
                out += "<sub>";
                return;
            case kSubClose:
                out += "</sub>";
                return;
            default:
                break;
        }
        if (cp >= kMarkerBase && cp - kMarkerBase < LATEX_SYMBOLS.size())
            out += LATEX_SYMBOLS[cp - kMarkerBase].second;
        else
            out.append(s, at, len);
    });
    return out;
}

}  // namespace MathRender

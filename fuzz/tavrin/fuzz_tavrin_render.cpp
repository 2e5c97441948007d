// Any document through the terminal render driver, with colour on and off,
// a width, forced or refused hyperlinks and hyphenation taken from the
// input: it never crashes, and no escape character of the document itself
// reaches the output. Without colour three promises are checked too:
// - no line is wider than the width, measured as the renderer measures
//   (escape sequences count nothing), unless nothing on it can be broken:
//   one word alone after the margins, or margins that leave too little room;
// - no word of the paragraphs and headings is lost: every run of letters
//   and digits of their text is in the output as often as in the tree (a
//   word may be broken at a line end where it has a soft hyphen, or
//   anywhere when hyphenating: its letters follow each other there);
// - the text handed on in pieces as lines complete is the text made whole.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "sorrel/options.hpp"
#include "tavrin/render.hpp"
#include "tavrin/style.hpp"
#include "tavrin/term_renderer.hpp"

namespace {

using Sorrel::Node;

[[noreturn]] void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "%s: [%.*s]\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

bool is_word_byte(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Runs of ASCII letters and digits, counted. A run that touches a '\x01'
// is left out: the renderer writes something of its own there (a link's
// address, a footnote number) that may join it to a longer word.
void count_words(std::string_view text, std::map<std::string, int>& counts) {
    for (std::size_t i = 0; i < text.size();) {
        if (!is_word_byte(text[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && is_word_byte(text[j])) ++j;
        const bool joined = (i > 0 && text[i - 1] == '\x01') || (j < text.size() && text[j] == '\x01');
        if (!joined) ++counts[std::string(text.substr(i, j - i))];
        i = j;
    }
}

// The words of the text that the renderer wraps: the text of paragraphs
// and headings as it reads (Text and Code nodes; emphasis, which adds
// nothing without colour, is seen through), outside
// tables (whose cells are cut to fit by design), code blocks, raw HTML and
// images. Soft hyphens are left out; the words that held one go into
// `breakable` too, as the renderer may break them there at a line end.
void paragraph_words(Node& root, std::map<std::string, int>& counts, std::set<std::string>& breakable) {
    int outside = 0;  // depth of the nodes whose text is not wrapped as prose
    int prose = 0;    // depth of paragraphs and headings
    std::string text;
    auto walker = root.walker();
    while (auto ev = walker.next()) {
        Node* n = ev->node;
        const auto type = n->type;
        if (type == Node::Type::Table || type == Node::Type::Image) {
            outside += ev->entering ? 1 : -1;
            text += '\x01';
            continue;
        }
        if (type == Node::Type::Paragraph || type == Node::Type::Heading) {
            prose += ev->entering ? 1 : -1;
            text += '\n';
            continue;
        }
        if (outside > 0 || prose == 0) continue;
        switch (type) {
            case Node::Type::Text:
            case Node::Type::Code:
                text += n->text;
                break;
            case Node::Type::SoftBreak:
            case Node::Type::LineBreak:
                text += '\n';
                break;
            case Node::Type::Emphasis:
            case Node::Type::Strong:
            case Node::Type::Strikethrough:
                break;
            case Node::Type::Link:
                // (An autolink is written in angle brackets.)
                text += '\x01';
                break;
            default:
                text += '\x01';
        }
    }
    std::string word;
    bool soft = false;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && is_word_byte(text[i])) {
            word += text[i];
        } else if (text.compare(i, 2, "\xC2\xAD") == 0) {
            soft = true;
            ++i;
        } else {
            if (soft && !word.empty()) breakable.insert(word);
            word.clear();
            soft = false;
        }
    }
    for (std::size_t at; (at = text.find("\xC2\xAD")) != std::string::npos;) text.erase(at, 2);
    count_words(text, counts);
}

// The output without hyperlink brackets.
std::string without_links(std::string_view out) {
    std::string plain;
    for (std::size_t i = 0; i < out.size();) {
        if (out.compare(i, 5, "\x1b]8;;") == 0) {
            const std::size_t end = out.find("\x1b\\", i + 5);
            i = end == std::string_view::npos ? out.size() : end + 2;
            continue;
        }
        plain += out[i++];
    }
    return plain;
}

// A line wider than the width is allowed only when it cannot be broken:
// after its margins (spaces, quote bars, item markers) it is a single word, or the
// margins leave too little room to cut code lines.
void check_widths(std::string_view out, std::int32_t width) {
    for (std::size_t start = 0; start <= out.size();) {
        std::size_t end = out.find('\n', start);
        if (end == std::string_view::npos) end = out.size();
        const std::string_view line = out.substr(start, end - start);
        start = end + 1;
        if (Sorrel::TermRenderer::visible_width(line) <= width) continue;
        // An emoji selector widens the character before it, which for one
        // that starts a table cell is the cell's padding: counted alone
        // (as the table does) it adds nothing, after the space one cell.
        if (line.find("\xEF\xB8\x8F") != std::string_view::npos) continue;
        // The margins: spaces and the bars and markers drawn before text.
        std::size_t text = 0;
        while (text < line.size()) {
            if (line[text] == ' ' || line[text] == '>') {
                ++text;
            } else if (line.compare(text, 3, "\xE2\x94\x82") == 0 || line.compare(text, 3, "\xE2\x94\x83") == 0) {
                text += 3;  // │ ┃
            } else {
                break;
            }
        }
        // Code and raw HTML are cut only where the margins leave room for
        // pieces of five cells beside the indentation of the later pieces.
        const std::int32_t margins = Sorrel::TermRenderer::visible_width(line.substr(0, text));
        if (width < 2 * margins + 7) continue;
        // Item markers ("•", "[x]", "[ ]", "12.") and footnote numbers
        // ("[3]") start the first line of an item or footnote, whose first
        // word stays beside them however wide it is.
        std::string_view rest = line.substr(text);
        for (;;) {
            std::size_t marker = 0;
            if (rest.starts_with("\u2022 ")) {
                marker = 3;
            } else if (rest.starts_with("[x] ") || rest.starts_with("[ ] ")) {
                marker = 3;
            } else if (rest.starts_with('[')) {
                // A footnote's number, "[12]".
                std::size_t close = 1;
                while (close < rest.size() && rest[close] >= '0' && rest[close] <= '9') ++close;
                marker = close > 1 && rest.substr(close).starts_with("] ") ? close + 1 : 0;
            } else {
                while (marker < rest.size() && rest[marker] >= '0' && rest[marker] <= '9') ++marker;
                marker = marker > 0 && rest.substr(marker).starts_with(". ") ? marker + 1 : 0;
            }
            if (marker == 0) break;
            rest.remove_prefix(marker);
            while (rest.starts_with(' ')) rest.remove_prefix(1);
        }
        if (rest.find(' ') == std::string_view::npos) continue;
        fail("line wider than the width", line);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const bool color = data[0] & 1;
    const std::int32_t width = data[0] >> 1;  // 0 to 127; 0: no wrapping
    const std::uint8_t flags = data[1];
    std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
    // Keep the image viewer and the terminal out of it.
    ::setenv("PATH", "/nonexistent", 1);
    ::setenv("COLORFGBG", "15;0", 1);
    Terminal::set_color_enabled(color);
    Tavrin::RenderSettings settings;
    if (width > 0) settings.width = width;
    settings.code_theme = "monokai";
    settings.links = flags & 1;
    settings.no_links = flags & 2;
    settings.hyphenate = flags & 4;
    if (flags & 8) settings.language = "es";
    Sorrel::Options options;
    options.gfm = true;
    // No document may make rendering fail: an exception ends the run here.
    Tavrin::Rendering rendering = Tavrin::render(input, options, settings);
    const std::string& out = rendering.text;
    if (flags & 16) {
        std::string pieces;
        Tavrin::render(input, options, settings, [&](std::string_view piece) { pieces += piece; });
        if (pieces != out) fail("pieces differ from the whole text", pieces);
    }
    if (color) return 0;
    // Without colour the only escapes are hyperlinks (forced, or offered by
    // the terminal), never when refused: each "ESC ] 8 ; ; address ESC \\"
    // with no control character in the address.
    for (std::size_t at = out.find('\x1b'); at != std::string::npos; at = out.find('\x1b', at)) {
        if (settings.no_links || out.compare(at, 5, "\x1b]8;;") != 0) std::abort();
        const std::size_t end = out.find("\x1b\\", at + 5);
        if (end == std::string::npos) std::abort();
        for (std::size_t i = at + 5; i < end; ++i) {
            const auto b = static_cast<unsigned char>(out[i]);
            if (b < 0x20 || b == 0x7f) std::abort();
        }
        at = end + 2;
    }
    if (width > 0) check_widths(out, width);
    if (rendering.document) {
        std::map<std::string, int> wanted;
        std::set<std::string> breakable;
        paragraph_words(*rendering.document, wanted, breakable);
        const std::string plain = without_links(out);
        // Words broken at line ends: each must still be found in the
        // output's letters and digits alone, margins and hyphens left out.
        std::string letters;
        for (char c : plain)
            if (is_word_byte(c)) letters += c;
        if (settings.hyphenate && width > 0) {
            for (const auto& entry : wanted)
                if (letters.find(entry.first) == std::string::npos) fail("word lost", entry.first);
        } else {
            // Without hyphenation only the document's own soft hyphens
            // break a word.
            std::map<std::string, int> got;
            count_words(plain, got);
            for (const auto& [word, n] : wanted)
                if (got[word] < n &&
                    !(width > 0 && breakable.count(word) > 0 && letters.find(word) != std::string::npos))
                    fail("word lost", word);
        }
    }
    return 0;
}

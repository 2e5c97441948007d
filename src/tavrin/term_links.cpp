#include "tavrin/term_renderer.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "hyphen/soft_wrap.hpp"
#include "lorimel/formatter.hpp"
#include "tavrin/capabilities.hpp"
#include "tavrin/highlight.hpp"
#include "tavrin/image_viewer.hpp"
#include "tavrin/process.hpp"
#include "quadra/table.hpp"
#include "util/byte_scan.hpp"
#include "util/regex.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

#include "tavrin/term_shared.hpp"

// Links, images and footnotes.

namespace Sorrel {

using namespace term_detail;

namespace {

// The first `head` and the last `tail` characters of a text (tail at most
// its length) with an ellipsis between them. Addresses are mostly printable
// ASCII, where characters are bytes and cells.
bool printable_ascii(std::string_view text) {
    // Eight bytes at a time: a byte below the space borrows into its top
    // bit when the spaces are taken away, one from DEL up carries into it
    // (or has it) when one is added.
    constexpr std::uint64_t ones = 0x0101010101010101ull, tops = 0x8080808080808080ull;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t x;
        std::memcpy(&x, text.data() + i, 8);
        if (((x - 0x20 * ones) & ~x & tops) || (((x + ones) | x) & tops)) return false;
    }
    for (; i < text.size(); ++i)
        if (text[i] < 0x20 || text[i] >= 0x7F) return false;
    return true;
}

std::string cut_middle(std::string_view text, std::size_t head, std::size_t tail) {
    if (printable_ascii(text)) {
        std::string out(text.substr(0, std::min(head, text.size())));
        out += "\u2026";
        out += text.substr(text.size() - tail);
        return out;
    }
    const std::u32string cps = Util::Utf8::to_u32(text);
    return Util::Utf8::from_u32(cps.substr(0, head)) + "\u2026" + Util::Utf8::from_u32(cps.substr(cps.size() - tail));
}

std::string osc8(std::string_view destination, std::string_view text) {
    return "\x1b]8;;" + std::string(destination) + "\x1b\\" + std::string(text) + "\x1b]8;;\x1b\\";
}

}  // namespace

bool TermRenderer::stdout_is_terminal() {
    if (!stdout_terminal_) stdout_terminal_ = ::isatty(1) == 1;
    return *stdout_terminal_;
}

bool TermRenderer::hyperlinks_supported() {
    if (hyperlinks_) return *hyperlinks_;
    bool yes = false;
    // Colour is a separate choice: with colour off (NO_COLOR, a pipe) links
    // still follow --links and the terminal, since they are not styling.
    if (no_links) {
        yes = false;
    } else if (links) {
        yes = true;
    } else if (stdout_is_terminal()) {
        auto env = [](const char* name) {
            const char* v = std::getenv(name);
            return std::string(v ? v : "");
        };
        const std::string program = env("TERM_PROGRAM");
        const std::string term = env("TERM");
        if (program == "vscode" || program == "iTerm.app") yes = true;
        for (const char* name : {"xterm-kitty", "kitty", "alacritty", "foot", "wezterm", "ghostty", "contour"})
            if (term == name) yes = true;
    }
    hyperlinks_ = yes;
    return yes;
}

bool TermRenderer::children_text_is(const Node& node, std::string_view text) {
    for (const Node* c = node.first_child(); c; c = c->next()) {
        const std::string_view part = c->text;
        if (text.substr(0, part.size()) != part) return false;
        text.remove_prefix(part.size());
    }
    return text.empty();
}

std::string TermRenderer::plain_text(const Node& node) {
    std::string out;
    for (const Node* c = node.first_child(); c; c = c->next()) out += c->text;
    return out;
}

void TermRenderer::link(Node& node, bool entering) {
    // Looked up on entering, kept until the link is left.
    if (entering) {
        const std::string_view destination = node.get_string("destination").value_or("");
        open_links_.push_back({destination, children_text_is(node, destination)});
    }
    if (open_links_.empty()) throw std::logic_error("a link left that was never entered");
    const auto [dest, autolink] = open_links_.back();
    if (entering) {
        push_style(StyleName::Link);
        if (!autolink && hyperlinks_supported()) {
            open_link_ = dest;
            inline_out("\x1b]8;;" + open_link_ + "\x1b\\");
        }
        return;
    }
    if (!autolink && hyperlinks_supported()) {
        open_link_.clear();
        inline_out("\x1b]8;;\x1b\\");
    } else if (!in_table_cell() && !autolink &&
               (dest.starts_with("http://") || dest.starts_with("https://") || dest.starts_with("mailto:"))) {
        // Without its scheme ("https://") and a leading "www." (any case).
        std::string_view bare = dest;
        std::size_t letters = 0;
        while (letters < bare.size() &&
               ((bare[letters] >= 'a' && bare[letters] <= 'z') || (bare[letters] >= 'A' && bare[letters] <= 'Z')))
            ++letters;
        if (letters > 0 && bare.substr(letters, 3) == "://") bare.remove_prefix(letters + 3);
        if (bare.size() >= 4 && bare[3] == '.' &&
            std::all_of(bare.begin(), bare.begin() + 3, [](char c) { return c == 'w' || c == 'W'; }))
            bare.remove_prefix(4);
        const bool ascii = printable_ascii(bare);
        const std::size_t characters = ascii ? bare.size() : Util::Utf8::length(bare);
        // Most addresses are shown as they are: copied only when cut.
        std::string cut;
        std::string_view address = bare;
        // Cut, printable ASCII keeps a cell a character, the ellipsis one.
        std::optional<std::size_t> cells;
        if (ascii) cells = bare.size();
        if (characters > 44) {
            address = cut = cut_middle(bare, 32, 8);
            if (ascii) cells = 32 + 1 + 8;
        }
        if (std::optional<std::string> fitted = fit_address(address, cells)) address = cut = *fitted;
        const Terminal::SgrSequences& dim = dim_.sequences();
        std::string shown;
        shown.reserve(address.size() + dim.open.size() + dim.close.size() + 3);
        shown += " (";
        shown += dim.open;
        shown += address;
        shown += dim.close;
        shown += ')';
        inline_out(shown);
    }
    style_stack.pop();
    if (!in_table_cell() && Terminal::color_enabled()) inline_out("\x1b[0m");
    open_links_.pop_back();
}

// A shortened address, in its parentheses, must still fit one line: it is
// cut further in the middle (keeping its end, where the page's name is).
std::optional<std::string> TermRenderer::fit_address(std::string_view address, std::optional<std::size_t> known) const {
    if (!width) return std::nullopt;
    const std::int32_t prefix = prefix_width;
    // The parentheses, and a punctuation mark that may follow the link.
    const std::int32_t room = *width - prefix - 3;
    if (room < 2) return std::nullopt;
    const std::size_t cells = known                     ? *known
                              : printable_ascii(address) ? address.size()
                                                         : static_cast<std::size_t>(visible_width(address));
    if (cells <= static_cast<std::size_t>(room)) return std::nullopt;
    const std::size_t keep = static_cast<std::size_t>(room - 1);  // one cell for the ellipsis
    const std::size_t tail = std::min<std::size_t>(8, keep / 3);
    return cut_middle(address, keep - tail, tail);
}

std::optional<std::string> TermRenderer::find_image_tool() { return Tavrin::find_executable("timg"); }

void TermRenderer::image(Node& node, bool entering) {
    if (!entering) {
        if (image_line_end) {
            line_feed();
            // The link around the image goes on after it.
            if (!open_link_.empty()) inline_out("\x1b]8;;" + open_link_ + "\x1b\\");
        }
        return;
    }
    const std::string dest(node.get_string("destination").value_or(""));
    const std::string alt(Util::strip(plain_text(node)));
    // A cell holds one line of text: the description stands in.
    if (capture(alt.empty() ? "[image]" : "[image: " + alt + "]")) {
        image_line_end = false;
        return;
    }
    std::string content;
    // With colour off no escape may be written, and a drawing is nothing
    // but escapes.
    // A document full of images must not keep the terminal waiting: the
    // viewer gets a total time budget, after which placeholders stand in.
    if (images != false && Terminal::color_enabled() && viewer_time < kViewerBudget) {
        Tavrin::ImageRequest request;
        request.destination = dest;
        request.base_directory = base_directory;
        request.images_forced = images == true;
        // An image the viewer would not be given (a remote one not asked
        // for, a file that is not there) needs neither the viewer looked
        // for along the search path nor the screen measured.
        const std::optional<std::string> target = Tavrin::image_target(request);
        if (target && !image_tool_) image_tool_ = find_image_tool();
        if (target && *image_tool_) {
            const auto started = std::chrono::steady_clock::now();
            if (!image_terminal_) {
                const char* term = std::getenv("TERM");
                image_terminal_ = ImageTerminal{Terminal::screen_size(),
                                                term && std::string_view(term) == "xterm-kitty" && stdout_is_terminal()};
            }
            request.kitty = image_terminal_->kitty;
            const std::string& prefix = prefixes.joined();
            const auto size = image_terminal_->size;
            request.columns = std::max(4, width.value_or(size.second) - visible_width(prefix));
            request.rows = std::max(4, size.first - 2);
            request.timeout = std::min<std::chrono::milliseconds>(request.timeout, kViewerBudget - viewer_time);
            content = Tavrin::run_image_viewer(**image_tool_, request, *target);
            viewer_time +=
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        }
    }
    // An image without description inside a link, not drawn, writes
    // nothing: the paragraph goes on around it as if it were not there, so
    // the words on either side stay apart or together as they stand.
    const bool inside_link = node.parent() && node.parent()->type == T::Link;
    if (content.empty() && alt.empty() && inside_link) {
        image_line_end = false;
        return;
    }
    // Any other stands on lines of its own: what the paragraph holds so far
    // goes out first, so the image keeps its place in the text, and a link
    // around it ends before those lines, so their margins are no part of it
    // (the placeholder links to the image itself).
    if (buffering()) flush_paragraph();
    if (!open_link_.empty()) output("\x1b]8;;\x1b\\");
    if (!content.empty()) {
        // After an empty line, one drawing apart from the text above: the
        // line feeds the output already ends in count towards it.
        output(std::string(static_cast<std::size_t>(2 - std::min(newline_count, 2)), '\n') +
               std::string(Terminal::color_enabled() ? "\x1b[0m" : "") + content + "\n");
        image_line_end = true;
        return;
    }
    const std::string label = alt.empty() ? "[image]" : "[image: " + alt + "]";
    const std::string shown = hyperlinks_supported() && !dest.empty() ? osc8(dest, label) : label;
    // On a line of its own: a new one only where the line holds text.
    if (newline_count == 0) line_feed();
    if (width) {
        // A long description is wrapped at its spaces like a paragraph.
        paragraph_buffer = style_stack.apply(shown);
        flush_paragraph();
    } else {
        output_styled(style_stack.apply(shown));
    }
    image_line_end = true;
}

void TermRenderer::footnote(Node& node, bool entering) {
    if (!entering) return;
    const std::int32_t n = node.get_int("number").value_or(0);
    push_style(StyleName::Link);
    inline_styled("[" + std::to_string(n) + "]");
    style_stack.pop();
}

void TermRenderer::footnote_definition(Node& node, bool entering) {
    if (!entering) {
        pop_prefix();
        return;
    }
    if (!node.prev() || node.prev()->type != T::FootnoteDefinition) {
        blank_line();
        output_styled(style_stack.apply(std::string(rule_length(), '-')));
        line_feed();
        push_style(StyleName::Heading);
        output_styled(style_stack.apply("Footnotes"));
        style_stack.pop();
    }
    const std::int32_t n = node.get_int("number").value_or(0);
    line_feed();
    output_styled(style_stack.apply("[" + std::to_string(n) + "] "));
    push_prefix("    ", 4);
}

}  // namespace Sorrel

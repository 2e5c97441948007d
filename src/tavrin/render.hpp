#pragma once
// The render driver: Markdown source in, finished terminal text out.
// Math is converted in the source, the source is parsed, control characters
// of the document are made visible, words get soft hyphens when asked, the
// tree is walked by Sorrel::TermRenderer, and the result loses its leading
// blank lines and every line its trailing white space.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sorrel/node.hpp>
#include <sorrel/options.hpp>
#include <tavrin/term_renderer.hpp>
#include <util/file.hpp>

namespace Tavrin {

struct RenderSettings {
    std::optional<std::string> theme;       // base16 scheme of the text styles
    std::optional<std::string> code_theme;  // code theme of code blocks
    bool links = false;                     // force OSC 8 hyperlinks
    std::optional<std::int32_t> width;      // wrap width; none: no wrapping
    bool hyphenate = false;
    std::string language = "en";
    std::optional<bool> images;  // on, off, or automatic
    bool no_links = false;
    // Where the document lives: relative image paths are resolved there
    // (empty: the current directory).
    std::string base_directory;
};

// The finished text with the tree it was made from and the renderer that
// made it (its lexers, code theme and style states). A program that ends
// right after writing the text keeps them to the end, so that the system
// takes them back whole instead of their being freed piece by piece.
struct Rendering {
    std::unique_ptr<Sorrel::Node> document;
    std::unique_ptr<Sorrel::TermRenderer> renderer;
    std::string text;
};

// The document takes the text itself (no copy of it is made). With a sink,
// the cleaned text is handed to it in pieces as its lines are complete
// instead of being kept whole (`text` is then empty).
using OutputSink = std::function<void(std::string_view)>;
Rendering render(std::string text, const Sorrel::Options& options, const RenderSettings& settings,
                 const OutputSink& sink = {});
// The same over a mapped file, dropped as soon as the document has its own
// copy of the text: the math pass's output when there is math, else a plain
// copy. The text is read once, and nothing of the file is read after that.
Rendering render(Util::MappedFile file, const Sorrel::Options& options, const RenderSettings& settings,
                 const OutputSink& sink = {});

std::string render_markdown(std::string_view text, const Sorrel::Options& options, const RenderSettings& settings);

// The style table: from the base16 scheme when one is named, else named
// colours for a light or a dark background.
Sorrel::TermRenderer::StyleMap style_table(const std::optional<std::string>& theme);

// Every C0 and C1 control character other than line feed and tab, and every
// byte that is not valid UTF-8, replaced by a visible stand-in (control
// pictures U+2400.., U+2421 for DEL, U+FFFD otherwise).
std::string visible_controls(std::string_view text);
// The same over every literal text and string datum of a tree.
void make_controls_visible(Sorrel::Node& root);

// Math spans converted in the source (a drawing wider than `room` columns,
// when not 0, written as inline math); placeholder-shaped sequences that the
// document itself contains are left as they are.
std::string convert_math(std::string_view markdown, std::size_t room = 0);

// Soft hyphens at the break places of every word of the tree's text
// (code, HTML, links, images and table cells left alone).
void hyphenate(Sorrel::Node& document, std::string_view language);

// Removes the first line feed, leading blank lines and every line's
// trailing white space.
std::string clean_up(std::string text);

// The same clean-up over a text that arrives in pieces. Each piece must end
// where a line ends (the text's end, or right before a line feed that is not
// the text's first), so its last line can be trimmed at once.
class OutputCleaner {
public:
    // Cleans data[0, size) in place and returns the bytes kept, a part of
    // data[0, size): bytes left out before the first kept one are skipped,
    // not moved over (a table written as one piece is not moved to drop
    // the line feed before it).
    std::string_view clean(char* data, std::size_t size);

private:
    bool first_line_feed_gone_ = false;
    bool leading_ = true;  // no line with visible text seen yet
};

}  // namespace Tavrin

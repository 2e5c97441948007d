// Hostile Markdown through the parser and the HTML renderer. The first byte
// switches the options on and off; the rest is the document. The renderer
// trusts the parser's node data, so any error it raises is a finding too:
// nothing may throw, crash, hang or grow without bound. Where the document
// brings no raw HTML of its own (or `safe` leaves it out), the output is
// well-formed: every tag closed in order, void elements never closed, and
// no "<" that starts no tag or comment. Rendered a top-level block at a time
// as the parser hands them over, with plain text joined as sorrel-html has
// it, the document writes the same HTML.
#include <sorrel/html_renderer.hpp>
#include <sorrel/parser/block.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what, std::string_view html, std::size_t at) {
    const std::size_t from = at > 40 ? at - 40 : 0;
    const std::string_view around = html.substr(from, 80);
    std::fprintf(stderr, "%s at %zu: [%.*s]\n", what, at, static_cast<int>(around.size()), around.data());
    std::abort();
}

bool has_raw_html(Sorrel::Node& root) {
    auto walker = root.walker();
    while (auto ev = walker.next())
        if (ev->node->type == Sorrel::Node::Type::HTMLBlock || ev->node->type == Sorrel::Node::Type::HTMLInline)
            return true;
    return false;
}

bool is_void(std::string_view name) { return name == "br" || name == "hr" || name == "img" || name == "input"; }

bool is_name_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

void check_well_formed(std::string_view html) {
    std::vector<std::string_view> open;
    for (std::size_t i = html.find('<'); i != std::string_view::npos; i = html.find('<', i)) {
        if (html.compare(i, 4, "<!--") == 0) {
            const std::size_t end = html.find("-->", i + 4);
            if (end == std::string_view::npos) fail("comment left open", html, i);
            i = end + 3;
            continue;
        }
        const bool closing = i + 1 < html.size() && html[i + 1] == '/';
        std::size_t name_end = i + (closing ? 2 : 1);
        while (name_end < html.size() && is_name_byte(html[name_end])) ++name_end;
        const std::string_view name = html.substr(i + (closing ? 2 : 1), name_end - i - (closing ? 2 : 1));
        if (name.empty()) fail("a \"<\" that opens no tag", html, i);
        // Attribute values are quoted with '"' and have no '"' of their
        // own (it is escaped). An image's alt text may hold the comment that
        // stands for raw HTML with `safe`: a "<" inside quotes is text.
        std::size_t end = name_end;
        bool quoted = false;
        while (end < html.size() && (quoted || html[end] != '>')) {
            if (html[end] == '"') quoted = !quoted;
            if (html[end] == '<' && !quoted) fail("a \"<\" inside a tag", html, end);
            ++end;
        }
        if (end == html.size()) fail("tag not ended", html, i);
        if (closing) {
            if (open.empty() || open.back() != name) fail("closing tag that closes nothing open", html, i);
            open.pop_back();
        } else if (is_void(name)) {
            if (html[end - 1] != '/' && name != "input") fail("void element written as an open tag", html, i);
        } else {
            open.push_back(name);
        }
        i = end + 1;
    }
    if (!open.empty()) fail("element left open", html, html.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned bits = data[0];
    Sorrel::Options options;
    options.gfm = bits & 1;
    options.smart = bits & 2;
    options.safe = bits & 4;
    options.source_pos = bits & 8;
    options.toc = bits & 16;
    options.autolink = bits & 32;
    options.emoji = bits & 64;
    options.tagfilter = bits & 128;
    options.prettyprint = bits & 8;
    if (bits & 16) options.base_url = "https://example.org/a/b/";
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    Sorrel::Parser::Block parser(options);
    auto doc = parser.parse(text);
    Sorrel::HTMLRenderer renderer(options);
    const std::string html = renderer.render(*doc);
    if (options.safe || !has_raw_html(*doc)) check_well_formed(html);

    std::string by_blocks;
    const Sorrel::Renderer::Sink append = [&](std::string_view piece) { by_blocks += piece; };
    Sorrel::Parser::Block block_parser(options);
    block_parser.inline_parser().join_text(!options.toc);
    Sorrel::HTMLRenderer block_renderer(options);
    block_parser.parse_borrowed_each(text, [&](Sorrel::Node& block) { block_renderer.render_block_to(block, append); });
    block_renderer.finish_blocks(append);
    if (by_blocks != html) {
        std::size_t at = 0;
        while (at < html.size() && at < by_blocks.size() && html[at] == by_blocks[at]) ++at;
        fail("a block at a time, the HTML differs", by_blocks, at);
    }
    return 0;
}

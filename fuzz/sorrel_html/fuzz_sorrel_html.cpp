// Hostile Markdown through the parser and the HTML renderer. The first byte
// switches the options on and off; the rest is the document. The renderer
// trusts the parser's node data, so any error it raises is a finding too:
// nothing may throw, crash, hang or grow without bound.
#include <sorrel/html_renderer.hpp>
#include <sorrel/parser/block.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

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
    renderer.render(*doc);
    return 0;
}

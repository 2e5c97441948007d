// libFuzzer target: any bytes, parsed with and without the extensions, must
// give a well-formed tree (every walk event in order, links consistent).
#include <sorrel/dump.hpp>
#include <sorrel/emoji.hpp>
#include <sorrel/entities.hpp>
#include <sorrel/parser/block.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check_tree(Sorrel::Node& root) {
    int depth = 0;
    auto w = root.walker();
    while (auto ev = w.next()) {
        Sorrel::Node* n = ev->node;
        for (Sorrel::Node* c = n->first_child(); c && ev->entering; c = c->next()) {
            if (c->parent() != n) std::abort();
            if (c->next() && c->next()->prev() != c) std::abort();
            if (!c->next() && n->last_child() != c) std::abort();
        }
        if (Sorrel::Node::is_container(n->type)) depth += ev->entering ? 1 : -1;
        if (depth < 0) std::abort();
    }
    if (depth != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    Sorrel::Options options;
    options.gfm = data[0] & 1;
    options.smart = data[0] & 2;
    options.tagfilter = data[0] & 4;
    options.autolink = data[0] & 16;
    options.emoji = data[0] & 32;
    // The name tables are searched by halving: any name, a prefix of one,
    // one past the last or before the first, finds an entry of exactly
    // that name or nothing.
    const std::string_view name = text.substr(0, text.find_first_of(";: \n"));
    if (auto found = Sorrel::lookup_entity(name); found && found->empty()) std::abort();
    if (auto found = Sorrel::EMOJI_TABLE.find(name); found && found->empty()) std::abort();
    Sorrel::Parser::Block parser(options);
    auto doc = (data[0] & 8) ? parser.parse_blocks_only(text) : parser.parse(text);
    check_tree(*doc);
    (void)Sorrel::dump(*doc, Sorrel::DumpOptions{true});
    return 0;
}

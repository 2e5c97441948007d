/*
 * Renders a node tree as indented text by walking it with the node's walker, which reports nodes
 * on entering and on leaving. Each entering event writes one line. The depth rises after a
 * container's line and falls on each leaving event, so the children of a container are indented
 * two spaces more than the container is.
 */
#include <sorrel/dump.hpp>

#include <util/c_quote.hpp>

namespace Sorrel {

std::string dump_quote(std::string_view s) { return Util::c_quote(s, {.dialect = Util::QuoteDialect::Minimal}); }

std::string dump(Node& root, const DumpOptions& options) {
    std::string out;
    int depth = 0;
    Node::Walker walker = root.walker();
    while (auto ev = walker.next()) {
        Node* n = ev->node;
        if (!ev->entering) {
            --depth;
            continue;
        }
        // At depth 3 the line opens with six spaces.
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
        out += Node::type_name(n->type);
        if (options.positions) {
            const auto& p = n->source_pos;
            out += " @" + std::to_string(p.start_line) + ":" + std::to_string(p.start_column) + "-" +
                   std::to_string(p.end_line) + ":" + std::to_string(p.end_column);
        }
        if (const Node::Data* data = n->data_if_any()) {
            // Bool values print as true or false and Int values as decimal digits; any other kind
            // is printed as a quoted string.
            data->for_each([&](std::string_view key, const Node::Data::Value& value) {
                out += ' ';
                out += key;
                out += '=';
                if (value.kind == Node::Data::Value::Kind::Bool)
                    out += value.boolean ? "true" : "false";
                else if (value.kind == Node::Data::Value::Kind::Int)
                    out += std::to_string(value.integer);
                else
                    out += dump_quote(value.string);
            });
        }
        // These suffixes always come in this order, after any data entries.
        if (n->fenced) out += " fenced";
        if (!n->fence_language.empty()) out += " info=" + dump_quote(n->fence_language);
        if (!n->text.empty()) out += " text=" + dump_quote(n->text);
        out += '\n';
        // The depth rises only after the container's own line, so the container itself stays at
        // its parent's depth plus one.
        if (Node::is_container(n->type)) ++depth;
    }
    return out;
}

}  // namespace Sorrel

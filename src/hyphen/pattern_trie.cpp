#include "hyphen/pattern_trie.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <stdexcept>

namespace Hyphen {

// Laid out breadth first from the sorted patterns: the patterns under a node
// are one range of the sorted list, and its children's ranges split that
// range by the byte at the node's depth, so every node's edges are added
// together and stay sorted.
PatternTrie::PatternTrie(std::vector<Entry> entries) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.letters < b.letters; });
    struct Pending {
        std::uint32_t node;
        std::size_t lo, hi, depth;
    };
    std::deque<Pending> queue{{0, 0, entries.size(), 0}};
    while (!queue.empty()) {
        const Pending p = queue.front();
        queue.pop_front();
        std::size_t i = p.lo;
        // Sorted first: the pattern that ends at this node.
        if (i < p.hi && entries[i].letters.size() == p.depth) {
            const auto& v = entries[i].values;
            nodes[p.node].values_at = static_cast<std::uint32_t>(values.size());
            nodes[p.node].values_size = static_cast<std::uint32_t>(v.size());
            values.insert(values.end(), v.begin(), v.end());
            ++i;
        }
        nodes[p.node].first_edge = static_cast<std::uint32_t>(edges.size());
        while (i < p.hi) {
            const unsigned char byte = static_cast<unsigned char>(entries[i].letters[p.depth]);
            std::size_t j = i + 1;
            while (j < p.hi && static_cast<unsigned char>(entries[j].letters[p.depth]) == byte) ++j;
            if (nodes.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
                throw std::length_error("too many hyphenation patterns");
            const auto node = static_cast<std::uint32_t>(nodes.size());
            nodes.push_back(Node{});
            edges.push_back(Edge{byte, node});
            queue.push_back({node, i, j, p.depth + 1});
            i = j;
        }
        nodes[p.node].edge_count = static_cast<std::uint32_t>(edges.size()) - nodes[p.node].first_edge;
    }
}

std::uint32_t PatternTrie::child(std::uint32_t node, unsigned char byte) const {
    const Node& n = nodes[node];
    const Edge* first = edges.data() + n.first_edge;
    const Edge* last = first + n.edge_count;
    // Most nodes have a handful of children: a straight look is cheapest.
    if (n.edge_count <= 8) {
        for (const Edge* e = first; e != last; ++e)
            if (e->byte == byte) return e->node;
        return kNone;
    }
    const Edge* e = std::lower_bound(first, last, byte, [](const Edge& a, unsigned char b) { return a.byte < b; });
    return e != last && e->byte == byte ? e->node : kNone;
}

}  // namespace Hyphen

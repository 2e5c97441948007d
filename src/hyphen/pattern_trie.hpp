#pragma once
// The hyphenation patterns as a byte trie: every pattern that starts at a
// position of a word is found in one walk from there, stopping at the first
// byte no pattern continues with, instead of a hash lookup of every
// substring up to the longest pattern's length.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Hyphen {

class PatternTrie {
public:
    PatternTrie() = default;
    // Letters ("." = word edge) -> priority per gap, keyed as a dictionary
    // keeps them.
    template <typename Map>
    static PatternTrie build(const Map& patterns) {
        std::vector<Entry> entries;
        entries.reserve(patterns.size());
        for (const auto& [letters, values] : patterns) entries.push_back({letters, values});
        return PatternTrie(std::move(entries));
    }

    // Calls fn(values) for every pattern that is a prefix of `text`, shortest
    // first.
    template <typename Fn>
    void for_each_prefix(std::string_view text, Fn&& fn) const {
        std::uint32_t node = 0;
        for (char c : text) {
            node = child(node, static_cast<unsigned char>(c));
            if (node == kNone) return;
            const Node& n = nodes[node];
            if (n.values_size) fn(std::span<const std::int32_t>(values.data() + n.values_at, n.values_size));
        }
    }

    bool empty() const { return nodes.size() <= 1; }

private:
    static constexpr std::uint32_t kNone = 0xffffffffu;
    struct Node {
        std::uint32_t values_at = 0;
        std::uint32_t values_size = 0;
        // Children sorted by byte, in `edges` from first_edge.
        std::uint32_t first_edge = 0;
        std::uint32_t edge_count = 0;
    };
    struct Edge {
        unsigned char byte;
        std::uint32_t node;
    };

    struct Entry {
        std::string_view letters;
        std::span<const std::int32_t> values;
    };
    explicit PatternTrie(std::vector<Entry> entries);

    std::uint32_t child(std::uint32_t node, unsigned char byte) const;

    std::vector<Node> nodes{Node{}};
    std::vector<Edge> edges;
    std::vector<std::int32_t> values;
};

}  // namespace Hyphen

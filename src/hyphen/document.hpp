#pragma once
// The document pass: marks every place where a word of a document's text may
// be broken with a soft hyphen (U+00AD).
#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "hyphen/dictionary.hpp"

namespace Hyphen {

inline constexpr std::string_view SOFT_HYPHEN = "\xC2\xAD";

// Node kinds left alone together with everything below them: the literal text
// of code and HTML, table cells, link texts and image descriptions.
inline constexpr std::array<std::string_view, 7> SKIPPED_KIND_NAMES = {
    "Code", "CodeBlock", "HTMLBlock", "HTMLInline", "TableCell", "Link", "Image"};

// Whether the text holds a letter at all (any Unicode letter category).
bool has_letter(std::string_view text);

// Where addresses stand in a text: web addresses (a scheme and "://", or
// "www."), e-mail addresses. Their words are never broken: a reader copies
// an address off the screen, and a hyphen at a line end would read as part
// of it. Sorted, apart, half-open byte ranges.
struct Span {
    std::size_t begin, end;
};
std::vector<Span> address_spans(std::string_view text);

// Every word (maximal run of letters) of the text with a soft hyphen in front
// of each character where the dictionary allows a break; the characters stay
// as written. Digits, punctuation, apostrophes, combining marks and soft
// hyphens end a word. Words inside an address are left whole; `kept`, when
// given, holds the address spans of a longer text this one starts at byte
// `offset` of.
std::string hyphenate_text(std::string_view text, const Dictionary& dictionary);
std::string hyphenate_text(std::string_view text, const Dictionary& dictionary, const std::vector<Span>& kept,
                           std::size_t offset);

// Rewrites the text of every text node at and below `root`, skipping the
// subtrees of the kinds above. The tree is reached through an adapter type:
//
//   struct Adapter {
//       static bool skipped(const Node&);      // kind in SKIPPED_KIND_NAMES
//       static bool is_text(const Node&);
//       static std::string_view text(const Node&);
//       static void set_text(Node&, std::string);
//       static Node* first_child(Node&);
//       static Node* next_sibling(Node&);
//   };
//
// The walk keeps its own stack, so deeply nested documents cannot exhaust
// the call stack. Text nodes side by side are read as one text for the
// addresses in it: the parser cuts an address at each "_" or "&".
template <typename Adapter, typename Node>
void hyphenate_tree(Node& root, const Dictionary& dictionary) {
    std::vector<Node*> pending{&root};
    std::vector<Node*> run;  // text children side by side
    std::string joined;
    auto hyphenate_run = [&] {
        joined.clear();
        for (Node* n : run) joined += Adapter::text(*n);
        const std::vector<Span> kept = address_spans(joined);
        std::size_t offset = 0;
        for (Node* n : run) {
            const std::string_view text = Adapter::text(*n);
            const std::size_t size = text.size();
            if (has_letter(text)) Adapter::set_text(*n, hyphenate_text(text, dictionary, kept, offset));
            offset += size;
        }
        run.clear();
    };
    while (!pending.empty()) {
        Node* node = pending.back();
        pending.pop_back();
        if (Adapter::skipped(*node)) continue;
        if (Adapter::is_text(*node)) {
            run.push_back(node);
            hyphenate_run();
        }
        // Children are pushed in reverse so they are visited first to last.
        std::size_t mark = pending.size();
        for (Node* child = Adapter::first_child(*node); child; child = Adapter::next_sibling(*child)) {
            if (Adapter::is_text(*child) && !Adapter::skipped(*child)) {
                run.push_back(child);
                continue;
            }
            if (!run.empty()) hyphenate_run();
            pending.push_back(child);
        }
        if (!run.empty()) hyphenate_run();
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(mark), pending.end());
    }
}

}  // namespace Hyphen

#pragma once
// Small builders for document trees and a one-call render for the tests.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "sorrel/node.hpp"
#include "tavrin/render.hpp"
#include "tavrin/style.hpp"
#include "tavrin/term_renderer.hpp"

// Cases name only the settings they change ({.color = true, .width = 40});
// the others keep their defaults, which is what this warning is about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tavrin_test {

using Sorrel::Node;
using T = Sorrel::Node::Type;
using NodePtr = std::unique_ptr<Node>;

inline NodePtr txt(std::string s) { return Node::make_text(std::move(s)); }

template <typename... Children>
NodePtr el(T type, Children&&... children) {
    NodePtr n = Node::make(type);
    (n->append_child(std::forward<Children>(children)), ...);
    return n;
}

inline NodePtr with(NodePtr n, const std::string& key, Node::DataValue v) {
    n->set(key, std::move(v));
    return n;
}

inline NodePtr literal(T type, std::string s) {
    NodePtr n = Node::make(type);
    n->text = std::move(s);
    return n;
}

template <typename... Children>
NodePtr doc(Children&&... children) {
    return el(T::Document, std::forward<Children>(children)...);
}
template <typename... Children>
NodePtr para(Children&&... children) {
    return el(T::Paragraph, std::forward<Children>(children)...);
}

struct Run {
    bool color = false;
    std::optional<std::int32_t> width;
    std::optional<std::string> theme;
    bool links = false;
    bool no_links = false;
    std::optional<bool> images = false;
};

// Rendered and cleaned up as the program would print it.
inline std::string render(NodePtr document, const Run& run = {}) {
    Terminal::set_color_enabled(run.color);
    Sorrel::Options options;
    options.gfm = true;
    Sorrel::TermRenderer r(options, Tavrin::style_table(run.theme), std::string("monokai"), run.width, run.images,
                           run.links, run.no_links);
    std::string out = Tavrin::clean_up(r.render_raw(*document));
    Terminal::set_color_enabled(false);
    return out;
}

// Markdown through the whole driver.
inline std::string render_md(const std::string& markdown, const Run& run = {}) {
    Terminal::set_color_enabled(run.color);
    Tavrin::RenderSettings s;
    s.width = run.width;
    s.theme = run.theme;
    s.code_theme = "monokai";
    s.links = run.links;
    s.no_links = run.no_links;
    s.images = run.images;
    Sorrel::Options options;
    options.gfm = true;
    std::string out = Tavrin::render_markdown(markdown, options, s);
    Terminal::set_color_enabled(false);
    return out;
}

}  // namespace tavrin_test

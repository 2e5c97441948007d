/*
 * Supplies the generated documents, the style sheets and a minimal engine container for the
 * selector-cost benchmark and its tests. NullContainer answers every engine callback with fixed
 * values: metrics derived from the font size alone, a width of eight per byte, and a print medium
 * of 800 by 1000. The builders wrap generated bodies with document() and use repeat() for long
 * runs. shapes() pairs each document with one style sheet and its expected verdict, which the
 * benchmark also uses to choose between five timed iterations and one.
 */
#pragma once
// Documents and style sheets on both sides of the budget of selector
// matching: what the layout engine matches in about a second or less (kept),
// and what would hold it for many seconds (left out). The benchmark times
// the engine on them; the tests check that each is judged as marked.
#include <litehtml/litehtml.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace SelectorShapes {

// Enough of a container for the engine to build a document.
class NullContainer : public litehtml::document_container {
public:
    // Metrics come from the size alone: a size of 16 gives ascent 16, descent 4, height 20 and
    // x-height 8. Every font gets the same nonzero handle 1, and fm is written only when it is
    // given.
    litehtml::uint_ptr create_font(const litehtml::tchar_t*, int size, int, litehtml::font_style, unsigned int,
                                   litehtml::font_metrics* fm) override {
        if (fm) {
            fm->ascent = size;
            fm->descent = size / 4;
            fm->height = size * 5 / 4;
            fm->x_height = size / 2;
            fm->draw_spaces = false;
        }
        return 1;
    }
    void delete_font(litehtml::uint_ptr) override {}
    // strlen counts bytes, not characters, so a multi-byte UTF-8 character is measured wider than
    // an ASCII one.
    int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr) override {
        return static_cast<int>(std::strlen(text)) * 8;
    }
    void draw_text(litehtml::uint_ptr, const litehtml::tchar_t*, litehtml::uint_ptr, litehtml::web_color,
                   const litehtml::position&) override {}
    // One point is one pixel, so sizes given in points reach the fake font metrics unchanged.
    int pt_to_px(int pt) const override { return pt; }
    int get_default_font_size() const override { return 16; }
    const litehtml::tchar_t* get_default_font_name() const override { return "serif"; }
    void draw_list_marker(litehtml::uint_ptr, const litehtml::list_marker&) override {}
    void load_image(const litehtml::tchar_t*, const litehtml::tchar_t*, bool) override {}
    void get_image_size(const litehtml::tchar_t*, const litehtml::tchar_t*, litehtml::size& size) override {
        size.width = size.height = 0;
    }
    void draw_background(litehtml::uint_ptr, const litehtml::background_paint&) override {}
    void draw_borders(litehtml::uint_ptr, const litehtml::borders&, const litehtml::position&, bool) override {}
    void set_caption(const litehtml::tchar_t*) override {}
    void set_base_url(const litehtml::tchar_t*) override {}
    void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
    void on_anchor_click(const litehtml::tchar_t*, const litehtml::element::ptr&) override {}
    void set_cursor(const litehtml::tchar_t*) override {}
    void transform_text(litehtml::tstring&, litehtml::text_transform) override {}
    void import_css(litehtml::tstring&, const litehtml::tstring&, litehtml::tstring&) override {}
    void set_clip(const litehtml::position&, const litehtml::border_radiuses&, bool, bool) override {}
    void del_clip() override {}
    // This matches the width and height reported in get_media_features, so layout sees one
    // consistent 800 by 1000 page.
    void get_client_rect(litehtml::position& client) const override { client = litehtml::position(0, 0, 800, 1000); }
    std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t*, const litehtml::string_map&,
                                                      const std::shared_ptr<litehtml::document>&) override {
        return nullptr;
    }
    // The struct is reset first, so every feature not set below is zero; the type is print,
    // matching how the documents are rendered.
    void get_media_features(litehtml::media_features& media) const override {
        media = {};
        media.type = litehtml::media_type_print;
        media.width = media.device_width = 800;
        media.height = media.device_height = 1000;
        media.color = 8;
        media.resolution = 96;
    }
    void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override {
        language = "en";
        culture.clear();
    }
};

// kept records which side of the budget the shape belongs on: true if the engine matches it in
// about a second or less, false if it would take many seconds.
struct Shape {
    std::string name;
    std::string html;
    std::string css;
    bool kept;
};

// The space is reserved once, so the copies are appended without growing the string again;
// repeat("ab", 3) gives "ababab".
inline std::string repeat(const std::string& s, int n) {
    std::string out;
    out.reserve(s.size() * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The head is empty, so any style comes only from the sheet the benchmark applies.
inline std::string document(const std::string& body) { return "<html><head></head><body>" + body + "</body></html>"; }

// A manual of `sections` sections of headings of three levels and short
// paragraphs, all siblings, as Markdown makes them.
inline std::string manual(int sections) {
    // Each section adds seven siblings (h2, p, h3, p, h4, p, p), so manual(40) gives the body 281
    // child elements, counting the h1.
    std::string body = "<h1>Manual</h1>\n";
    for (int s = 1; s <= sections; ++s) {
        const std::string n = std::to_string(s);
        body +=
            "<h2>Section " + n + "</h2>\n<p>What section " + n + " is about.</p>\n<h3>Setting up</h3>\n" +
            "<p>First steps.</p>\n<h4>Details</h4>\n<p>One detail.</p>\n<p>Another detail, with <em>stress</em>.</p>\n";
    }
    return document(body);
}

// A heading and `paragraphs` paragraphs after it.
inline std::string flat(const std::string& heading, int paragraphs) {
    // flat("h2", 8000) gives 8,001 siblings: a heading for "~" selectors to find, then a long run
    // of paragraphs for them to scan.
    std::string body = "<" + heading + ">Title</" + heading + ">\n";
    for (int i = 0; i < paragraphs; ++i) body += "<p>Paragraph " + std::to_string(i) + " of the text.</p>\n";
    return document(body);
}

// The ul is a sibling of the h2, and each em sits two levels under it, inside an li, so "h2 ~ ul
// li em" matches every item.
inline std::string list_under_heading(int items) {
    return document("<h2>List</h2>\n<ul>\n" + repeat("<li>an item with <em>stress</em></li>\n", items) + "</ul>\n");
}

// Empty list items, one a line, as "-" lines of Markdown make them.
inline std::string empty_items(int items) { return document("<ul>\n" + repeat("<li></li>\n", items) + "</ul>\n"); }

// With depth 100, the single p has 100 blockquote ancestors, all of which a descendant chain may
// try.
inline std::string nested_quotes(int depth) {
    return document(repeat("<blockquote>\n", depth) + "<p>x</p>\n" + repeat("</blockquote>\n", depth));
}

// ".nope blockquote ... blockquote p": a first compound that no element
// fits, so that the engine tries every choice of ancestors.
inline std::string never_matching_chain(int combinators) {
    // n - 1 blockquotes plus the final p make n descendant combinators: never_matching_chain(4) is
    // ".nope blockquote blockquote blockquote p".
    return ".nope" + repeat(" blockquote", combinators - 1) + " p";
}

// Each call builds every document again, some with thousands of elements, so callers should call
// it once and keep the result.
inline std::vector<Shape> shapes() {
    return {
        {"h2 ~ h3 ~ h4 ~ p on a manual of 40 sections", manual(40), "h2 ~ h3 ~ h4 ~ p { color: #333 }", true},
        {"h2 ~ p over 8,000 paragraphs", flat("h2", 8000), "h2 ~ p { color: #333 }", true},
        {"h1 ~ p over a book of 7,000 paragraphs", flat("h1", 7000), "h1 ~ p { text-indent: 2em }", true},
        {"h2 ~ ul li em over 2,000 items", list_under_heading(2000), "h2 ~ ul li em { color: red }", true},
        {"p + p over 8,000 paragraphs", flat("h2", 8000), "p + p { text-indent: 1em }", true},
        {"p:nth-child(2n) over 8,000 paragraphs", flat("h2", 8000), "p:nth-child(2n) { color: gray }", true},
        {"4 descendant combinators over 100 quotes", nested_quotes(100), never_matching_chain(4) + " { color: red }",
         true},
        {"5 descendant combinators over 100 quotes", nested_quotes(100), never_matching_chain(5) + " { color: red }",
         false},
        {"li:last-child ~ li over 1,500 items", empty_items(1500), "li:last-child ~ li {}", false},
        {"100 rules li:first-of-type over 4,000 items", empty_items(4000), repeat("li:first-of-type{}\n", 100), false},
        {".nope ~ p ~ p over 1,000 paragraphs", flat("h2", 1000), ".nope ~ p ~ p { color: red }", false},
    };
}

}  // namespace SelectorShapes

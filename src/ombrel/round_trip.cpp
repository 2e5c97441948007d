#include <ombrel/round_trip.hpp>

#include <ombrel/formatter.hpp>
#include <sorrel/dump.hpp>
#include <sorrel/html_renderer.hpp>
#include <sorrel/parser/block.hpp>
#include <util/strings.hpp>

#include <vector>

namespace Ombrel {

using Sorrel::Node;

namespace {

std::string rstrip_lines(std::string_view s) {
    std::string out;
    for (auto line : Util::split(s, '\n')) {
        if (!out.empty()) out += '\n';
        out.append(Util::rstrip(line));
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// A few lines of each text around the first line where they differ.
std::string first_difference(std::string_view name_a, std::string_view a, std::string_view name_b, std::string_view b) {
    const auto la = Util::split(a, '\n'), lb = Util::split(b, '\n');
    std::size_t i = 0;
    while (i < la.size() && i < lb.size() && la[i] == lb[i]) ++i;
    if (i == la.size() && i == lb.size()) return {};
    auto excerpt = [&](std::string_view name, const std::vector<std::string_view>& lines) {
        std::string out = "--- " + std::string(name) + " from line " + std::to_string(i + 1) + "\n";
        for (std::size_t k = i >= 3 ? i - 3 : 0; k < lines.size() && k < i + 6; ++k)
            out += std::string(lines[k]) + "\n";
        return out;
    };
    return excerpt(name_a, la) + excerpt(name_b, lb);
}

}  // namespace

// What a document means, as a tree listing without what formatting may
// legitimately change: source positions, list marker characters, delimiters,
// indentation and item numbers after the first, fence style, info words
// after the first, how text is split into nodes, and the raw lines that
// tables and footnote definitions keep.
std::string canonical_tree(std::string_view markdown) {
    Sorrel::Options options;
    options.gfm = true;
    Sorrel::Parser::Block parser(options);
    auto document = parser.parse(markdown);
    std::string out;
    int depth = 0;
    auto walker = document->walker();
    std::string pending_text;  // adjacent Text nodes are one text
    bool have_text = false;
    auto flush = [&](int at) {
        if (!have_text || pending_text.empty()) {
            have_text = false;
            return;
        }
        out.append(static_cast<std::size_t>(at) * 2, ' ');
        out += "Text " + Sorrel::dump_quote(pending_text) + "\n";
        pending_text.clear();
        have_text = false;
    };
    while (auto ev = walker.next()) {
        Node* n = ev->node;
        if (n->type == Node::Type::Text) {
            pending_text += n->text;
            have_text = true;
            continue;
        }
        flush(depth);
        // A paragraph with nothing in it (a line of form feeds or vertical
        // tabs, which the inline phase strips) shows nothing and says nothing.
        if (n->type == Node::Type::Paragraph && !n->first_child() && Util::strip(n->text).empty()) continue;
        if (!ev->entering) {
            --depth;
            continue;
        }
        std::string line(static_cast<std::size_t>(depth) * 2, ' ');
        line += Node::type_name(n->type);
        if (const Node::Data* data = n->data_if_any()) {
            data->for_each([&](std::string_view key, const Node::Data::Value& value) {
                if (key == "bullet_char" || key == "delimiter" || key == "marker_offset" || key == "padding") return;
                if (n->type == Node::Type::Item && (key == "start" || key == "tight")) return;
                line += ' ';
                line += key;
                line += '=';
                if (value.kind == Node::Data::Value::Kind::Bool)
                    line += value.boolean ? "true" : "false";
                else if (value.kind == Node::Data::Value::Kind::Int)
                    line += std::to_string(value.integer);
                else
                    line += Sorrel::dump_quote(value.string);
            });
        }
        switch (n->type) {
            case Node::Type::CodeBlock: {
                std::string_view info = Util::trim_ascii(n->fence_language);  // as the HTML renderer splits it
                info = info.substr(0, info.find_first_of(" \t\n\v\f\r"));
                if (!info.empty()) line += " info=" + Sorrel::dump_quote(info);
                line += " text=" + Sorrel::dump_quote(n->text);
                break;
            }
            case Node::Type::Paragraph:
            case Node::Type::Heading:
            case Node::Type::TableCell:
                // Raw inline text (left by a parser without inline phase).
                if (!n->text.empty()) line += " raw=" + Sorrel::dump_quote(rstrip_lines(n->text));
                break;
            case Node::Type::Table:
            case Node::Type::FootnoteDefinition:
                break;
            default:
                if (!n->text.empty()) line += " text=" + Sorrel::dump_quote(n->text);
        }
        out += line + "\n";
        if (Node::is_container(n->type)) ++depth;
    }
    flush(depth);
    return out;
}

// The HTML a document renders to (parsed as ombrel parses it), with the
// white space between two tags dropped: that is layout, not content. White
// space next to text is kept, since it can be part of what the text says.
std::string comparable_html(std::string_view markdown) {
    Sorrel::Options options;
    options.gfm = true;
    Sorrel::Parser::Block parser(options);
    auto document = parser.parse(markdown);
    // An empty paragraph shows nothing: the white space around it is
    // between tags too.
    const std::string html = Util::replace_all(Sorrel::HTMLRenderer(options).render(*document), "<p></p>", "");
    std::string out;
    out.reserve(html.size());
    // White space before the first tag is as much layout as that between two.
    std::size_t i = 0;
    while (i < html.size() && (html[i] == ' ' || html[i] == '\t' || html[i] == '\n' || html[i] == '\r')) ++i;
    if (i < html.size() && html[i] != '<') i = 0;
    while (i < html.size()) {
        if (html[i] == '>') {
            out += '>';
            std::size_t j = i + 1;
            while (j < html.size() && (html[j] == ' ' || html[j] == '\t' || html[j] == '\n' || html[j] == '\r')) ++j;
            if (j < html.size() && html[j] == '<') {
                i = j;
                continue;
            }
            if (j == html.size()) break;
            ++i;
            continue;
        }
        out += html[i++];
    }
    // Each tag on its own line, so a difference shows where it is.
    return Util::replace_all(out, "><", ">\n<");
}

std::string round_trip_problem(std::string_view markdown) {
    std::string once;
    try {
        once = format(markdown);
    } catch (const std::exception& e) {
        return std::string("formatting failed: ") + e.what();
    }
    const std::string twice = format(once);
    const std::string before = canonical_tree(markdown);
    const std::string after = canonical_tree(once);
    const std::string html_before = comparable_html(markdown);
    const std::string html_after = comparable_html(once);
    std::string problem;
    if (before != after) problem += "meaning changed;";
    if (html_before != html_after) problem += " HTML changed;";
    if (once != twice) problem += " not idempotent;";
    if (problem.empty()) return problem;
    if (markdown.size() < 2000)
        return problem + "\n--- input\n" + std::string(markdown) + "--- formatted\n" + once + "\n--- tree before\n" +
               before + "--- tree after\n" + after +
               first_difference("HTML before", html_before, "HTML after", html_after);
    // Large documents: only where the trees and the HTML part.
    return problem + "\n" + first_difference("tree before", before, "tree after", after) +
           first_difference("HTML before", html_before, "HTML after", html_after) +
           first_difference("formatted", once, "formatted again", twice);
}

}  // namespace Ombrel

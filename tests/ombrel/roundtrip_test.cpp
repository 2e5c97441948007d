// Round trip over a corpus: for every CommonMark example and every sample
// document, the formatted text must mean what the input meant (its parse
// gives the same canonical tree, and it renders the same HTML up to white
// space between tags) and formatting it again must change nothing. Cases that cannot hold are listed, with a reason, in
// roundtrip_expected_failures.txt; the test fails on any new failure and on
// any listed case that starts to pass (so the list stays true).
//
// The CommonMark examples come from the test file of the CommonMark npm package,
// fetched by scripts/deps/commonmark.sh into .cache/commonmark/; without it those
// cases are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <ombrel/formatter.hpp>
#include <sorrel/dump.hpp>
#include <sorrel/html_renderer.hpp>
#include <sorrel/parser/block.hpp>
#include <util/strings.hpp>

namespace {

namespace fs = std::filesystem;
using Sorrel::Node;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string rstrip_lines(std::string_view s) {
    std::string out;
    for (auto line : Util::split(s, '\n')) {
        if (!out.empty()) out += '\n';
        out.append(Util::rstrip(line));
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// What a document means, as a tree listing without what formatting may
// legitimately change: source positions, list marker characters, delimiters,
// indentation and item numbers after the first, fence style, info words
// after the first, how text is split into nodes, and the raw lines that
// tables and footnote definitions keep.
std::string canonical(std::string_view markdown) {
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
        if (!ev->entering) {
            --depth;
            continue;
        }
        std::string line(static_cast<std::size_t>(depth) * 2, ' ');
        line += Node::type_name(n->type);
        if (const Node::Data* data = n->data_if_any()) {
            for (const auto& [key, value] : *data) {
                if (key == "bullet_char" || key == "delimiter" || key == "marker_offset" || key == "padding")
                    continue;
                if (n->type == Node::Type::Item && (key == "start" || key == "tight")) continue;
                line += " " + key + "=";
                if (const bool* b = std::get_if<bool>(&value)) line += *b ? "true" : "false";
                else if (const std::int32_t* i = std::get_if<std::int32_t>(&value)) line += std::to_string(*i);
                else line += Sorrel::dump_quote(std::get<std::string>(value));
            }
        }
        switch (n->type) {
            case Node::Type::CodeBlock: {
                std::string_view info = Util::strip(n->fence_language);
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
            case Node::Type::FootnoteDefinition: break;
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
std::string html_of(std::string_view markdown) {
    Sorrel::Options options;
    options.gfm = true;
    Sorrel::Parser::Block parser(options);
    auto document = parser.parse(markdown);
    const std::string html = Sorrel::HTMLRenderer(options).render(*document);
    std::string out;
    out.reserve(html.size());
    std::size_t i = 0;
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

struct Case {
    std::string id;
    std::string where;  // section or file, for messages
    std::string markdown;
};

std::vector<Case> commonmark_examples(const fs::path& path) {
    std::vector<Case> cases;
    std::ifstream in(path, std::ios::binary);
    std::string line, section;
    const std::string fence(32, '`');
    int number = 0;
    enum { Outside, Markdown, Html } state = Outside;
    std::string markdown;
    while (std::getline(in, line)) {
        if (state == Outside) {
            if (line.rfind("#", 0) == 0) section = std::string(Util::strip(line.substr(line.find(' ') + 1)));
            if (line == fence + " example") {
                state = Markdown;
                markdown.clear();
            }
        } else if (state == Markdown) {
            if (line == ".") state = Html;
            else markdown += line + "\n";
        } else if (line == fence) {
            state = Outside;
            cases.push_back({"example-" + std::to_string(++number), section,
                             Util::replace_all(markdown, "\xE2\x86\x92", "\t")});
        }
    }
    return cases;
}

std::vector<Case> sample_documents() {
    std::vector<Case> cases;
    const fs::path root = QUENZA_SOURCE_DIR;
    std::vector<std::pair<fs::path, std::string>> dirs = {{root / "data/samples", "sample:"},
                                                          {root / "tests/ombrel/samples", "ombrel-sample:"}};
    // A directory of further documents for a manual run.
    if (const char* extra = std::getenv("OMBREL_ROUNDTRIP_DIR")) dirs.emplace_back(extra, "extra:");
    for (const auto& [dir, tag] : dirs) {
        if (!fs::is_directory(dir)) continue;
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".md") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const auto& f : files) cases.push_back({tag + f.filename().string(), f.string(), read_file(f)});
    }
    return cases;
}

// id -> reason
std::map<std::string, std::string> expected_failures() {
    std::map<std::string, std::string> out;
    std::ifstream in(fs::path(QUENZA_SOURCE_DIR) / "tests/ombrel/roundtrip_expected_failures.txt");
    std::string line;
    while (std::getline(in, line)) {
        const std::string_view l = Util::strip(line);
        if (l.empty() || l.front() == '#') continue;
        const std::size_t sp = l.find_first_of(" \t");
        out[std::string(l.substr(0, sp))] = sp == std::string_view::npos ? "" : std::string(Util::strip(l.substr(sp)));
    }
    return out;
}

// A few lines of each text around the first line where they differ.
std::string first_difference(std::string_view name_a, std::string_view a, std::string_view name_b,
                             std::string_view b) {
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

// Empty when the case holds; otherwise what went wrong.
std::string check(const Case& c) {
    std::string once;
    try {
        once = Ombrel::format(c.markdown);
    } catch (const std::exception& e) {
        return std::string("formatting failed: ") + e.what();
    }
    const std::string twice = Ombrel::format(once);
    const std::string before = canonical(c.markdown);
    const std::string after = canonical(once);
    const std::string html_before = html_of(c.markdown);
    const std::string html_after = html_of(once);
    std::string problem;
    if (before != after) problem += "meaning changed;";
    if (html_before != html_after) problem += " HTML changed;";
    if (once != twice) problem += " not idempotent;";
    if (problem.empty()) return problem;
    if (c.markdown.size() < 2000)
        return problem + "\n--- input\n" + c.markdown + "--- formatted\n" + once + "\n--- tree before\n" + before +
               "--- tree after\n" + after + first_difference("HTML before", html_before, "HTML after", html_after);
    // Large documents: only where the trees and the HTML part.
    return problem + "\n" + first_difference("tree before", before, "tree after", after) +
           first_difference("HTML before", html_before, "HTML after", html_after) +
           first_difference("formatted", once, "formatted again", twice);
}

TEST(OmbrelRoundTrip, CommonMarkExamplesAndSamples) {
    std::vector<Case> cases = sample_documents();
    const fs::path examples_file = fs::path(QUENZA_SOURCE_DIR) / ".cache/commonmark/examples-0.31.2.txt";
    const bool have_examples = fs::exists(examples_file);
    if (have_examples) {
        auto examples = commonmark_examples(examples_file);
        ASSERT_EQ(examples.size(), 652u) << "unexpected example file";
        cases.insert(cases.end(), examples.begin(), examples.end());
    }
    ASSERT_FALSE(cases.empty());
    const auto expected = expected_failures();

    std::set<std::string> ids;
    std::vector<std::string> new_failures, now_passing;
    for (const auto& c : cases) {
        ids.insert(c.id);
        const std::string problem = check(c);
        const bool listed = expected.count(c.id) != 0;
        if (!problem.empty() && !listed)
            new_failures.push_back(c.id + " (" + c.where + "): " + problem);
        else if (problem.empty() && listed)
            now_passing.push_back(c.id);
    }
    for (const auto& f : new_failures) ADD_FAILURE() << "new round-trip failure: " << f;
    for (const auto& p : now_passing)
        ADD_FAILURE() << p << " now holds: remove it from roundtrip_expected_failures.txt";
    for (const auto& [id, reason] : expected) {
        if (!ids.count(id) && (have_examples || id.rfind("example-", 0) != 0))
            ADD_FAILURE() << id << " is listed as an expected failure but is no case";
    }
    if (!have_examples) GTEST_SKIP() << "no " << examples_file << " (run scripts/install-deps): only the samples were checked";
}

}  // namespace

namespace {

// The comparison must see text and its spacing, and only drop the layout
// between tags; otherwise the round trip above could pass on nothing.
TEST(OmbrelRoundTrip, HtmlComparisonDropsOnlySpaceBetweenTags) {
    EXPECT_EQ(html_of("* a\n* b\n"), "<ul>\n<li>a</li>\n<li>b</li>\n</ul>");
    EXPECT_EQ(html_of("    x  \n"), "<pre>\n<code>x  \n</code>\n</pre>");
    EXPECT_NE(html_of("a *b*\n"), html_of("a*b*\n"));
    EXPECT_NE(html_of("1. a\n"), html_of("2. a\n"));
    EXPECT_NE(html_of("* a\n* b\n"), html_of("* a\n\n* b\n"));
}

}  // namespace

/*
 * Builds the CSS text of the four built-in document styles and the colour rules of base16 themes,
 * and reworks CSS from outside so the layout engine reads it as meant. Each style starts as the
 * default rule list, then `build` applies that style's changes to it and writes one rule per line;
 * `STYLES` does this once, on its first call, and every lookup reads that table. Theme loading
 * wraps the palette lookup and turns a failure into an `Error` the user can act on.
 * `spaced_declarations`, `spaced_style_elements` and `neutralise_custom_css` each take text and
 * return a reworked copy, and keep no state between calls.
 */
#include <print/styles.hpp>

#include <print/errors.hpp>

#include <lorimel/embed_store.hpp>
#include <lorimel/palvet.hpp>
#include <util/strings.hpp>

#include <algorithm>
#include <cctype>
#include <vector>

namespace Sorrel::Pdf {

namespace {

// One CSS rule. Both views point at string literals, so copies of a rule stay valid after the
// function that built them returns.
struct Rule {
    std::string_view selector;
    std::string_view declarations;
};

// The default look; the other styles are told as changes to it.
const std::vector<Rule>& default_rules() {
    // Built once, on the first call. Order matters twice: `build` matches the first rule with a
    // given selector, and the output keeps this order, so a later rule of equal specificity wins.
    // "table" appears twice; a change naming "table" would reach only the first one, "overflow:
    // hidden;".
    static const std::vector<Rule> rules = {
        {"body",
         R"(font-family: "DejaVu Sans", Helvetica, Arial, sans-serif; font-size: 11px; line-height: 1.5; color: #1a1a1a; margin: 0; padding: 0;)"},
        {"h1", "font-size: 25px; font-weight: bold; margin: 20px 0 12px 0;"},
        {"h2", "font-size: 19px; font-weight: bold; margin: 18px 0 10px 0;"},
        {"h3", "font-size: 15px; font-weight: bold; margin: 16px 0 8px 0;"},
        {"h4", "font-size: 12px; font-weight: bold; margin: 14px 0 8px 0;"},
        {"h5", "font-size: 11px; font-weight: bold; margin: 12px 0 6px 0;"},
        {"h6", "font-size: 11px; font-weight: bold; color: #555555; margin: 12px 0 6px 0;"},
        {"p", "margin: 0 0 9px 0;"},
        {"a", "color: #0645ad;"},
        {"strong", "font-weight: bold;"},
        {"em", "font-style: italic;"},
        {"del", "text-decoration: line-through;"},
        {"ul, ol", "margin: 0 0 9px 0; padding-left: 18px;"},
        {"ul ul, ol ol, ul ol, ol ul", "margin: 0 0 9px 0; padding-left: 16px;"},
        {"li", "margin: 0 0 3px 0;"},
        {"li.task-list-item", "list-style-type: none;"},
        // A task's box hangs where a bullet would be, so that the task's text,
        // and a list nested in it, stand where those of other items do.
        {".task-box", "margin-left: -1.3em;"},
        // A definition list's terms stand out from the definitions under them.
        {"dt", "font-weight: bold;"},
        {"blockquote", "border-left: 4px solid #cccccc; margin: 9px 0 9px 0; padding: 2px 0 2px 12px; color: #444444;"},
        {"blockquote p", "margin: 0 0 6px 0;"},
        {"pre",
         R"(font-family: "DejaVu Sans Mono", "Liberation Mono", Courier, monospace; font-size: 10px; background-color: #f6f6f6; border: 1px solid #e0e0e0; margin: 9px 0 9px 0; padding: 7px 9px 7px 9px; overflow: hidden; white-space: pre-wrap;)"},
        {"table", "overflow: hidden;"},
        {"code",
         R"(font-family: "DejaVu Sans Mono", "Liberation Mono", Courier, monospace; font-size: 10px; background-color: #f2f2f2; padding: 0px 2px 0px 2px;)"},
        {"pre code", "background-color: transparent; padding: 0;"},
        // Code in a heading is set at the heading's size: at the size of code
        // in text, a heading such as "### `PGDATA`" came out smaller than the
        // paragraphs under it.
        {"h1 code, h2 code, h3 code, h4 code, h5 code, h6 code", "font-size: 0.85em;"},
        {"table", "border-spacing: 0; margin: 9px 0 9px 0; font-size: 10.5px;"},
        {"th",
         "font-weight: bold; border: 1px solid #cccccc; background-color: #f2f2f2; padding: 4px 8px 4px 8px; "
         "text-align: left;"},
        {"td", "border: 1px solid #cccccc; padding: 4px 8px 4px 8px;"},
        {"hr", "border-bottom: 1px solid #bbbbbb; margin: 18px 0 18px 0;"},
        {"img", "margin: 6px 0 6px 0; max-width: 100%;"},
        {".alert", "border: none; border-left: 4px solid #666666; padding: 8px 12px 4px 12px; margin: 9px 0 9px 0;"},
        {".alert p", "margin: 0 0 6px 0;"},
        {".alert-title", "font-weight: bold; page-break-after: avoid;"},
        {".alert-note", "border-left: 4px solid #2e6f9e;"},
        {".alert-tip", "border-left: 4px solid #2e9e5b;"},
        {".alert-important", "border-left: 4px solid #7e4fd0;"},
        {".alert-warning", "border-left: 4px solid #d0962e;"},
        {".alert-caution", "border-left: 4px solid #d0342c;"},
        {".footnotes", "border-top: 1px solid #bbbbbb; margin-top: 18px; font-size: 10px; color: #444444;"},
        {"u, ins", "text-decoration: underline;"},
        {"q", "font-style: italic;"},
        {"abbr", "border-bottom: 1px dotted #888888;"},
        {"mark", "background-color: #fff3a3;"},
        {"kbd",
         R"(font-family: "DejaVu Sans Mono", "Liberation Mono", Courier, monospace; font-size: 10px; background-color: #f2f2f2; border: 1px solid #cccccc; padding: 0px 3px 0px 3px;)"},
        {".math", R"(font-family: "DejaVu Serif", Georgia, serif; font-style: italic;)"},
        {".math.block", "display: block; text-align: center; margin: 6px 0 6px 0;"},
        {"pre.math",
         "text-align: left; background-color: transparent; border: none; line-height: 1.1; margin: 6px auto 6px auto;"},
        {".toc-title", "font-size: 1.7em; font-weight: bold; margin: 0 0 1em 0;"},
        {".toc-entry", "margin: 0 0 2px 0;"},
        {".toc-entry a", "color: inherit; text-decoration: none;"},
        {".toc-page", "float: right;"},
        {".toc-level-2", "margin-left: 1.5em;"},
        {".toc-level-3", "margin-left: 3em;"},
        {".toc-level-4", "margin-left: 4.5em;"},
        {".toc-level-5", "margin-left: 6em;"},
        {".toc-level-6", "margin-left: 7.5em;"},
    };
    return rules;
}

// A change to the default rules: a rule's declarations replaced, or a new
// rule inserted right after the (first) rule of `selector`.
struct Change {
    // Must equal a default rule's selector character for character, spaces and commas included;
    // `build` skips a change whose selector is not found.
    std::string_view selector;
    std::string_view declarations;
    std::string_view inserted_selector = {};  // non-empty: insert this rule after `selector`
};

// Copies the default rules and applies each change in list order to the current list, so a change
// can name a rule that an earlier change inserted. Book example: the first "body" change replaces
// body's declarations. The second finds that same body rule and inserts "h1, h2, h3 { text-align:
// center; }" right after it. The "h1" change then replaces h1 as usual.
std::string build(const std::vector<Change>& changes) {
    std::vector<Rule> rules = default_rules();
    for (const auto& change : changes) {
        auto it =
            std::find_if(rules.begin(), rules.end(), [&](const Rule& r) { return r.selector == change.selector; });
        // An unknown selector is dropped silently and produces no error.
        if (it == rules.end()) continue;
        // A replacement is whole and is not merged. A change must repeat every declaration it
        // keeps, as book's "blockquote" repeats the border and padding to add a font-size.
        if (change.inserted_selector.empty())
            it->declarations = change.declarations;
        else
            rules.insert(it + 1, Rule{change.inserted_selector, change.declarations});
    }
    // One "selector { declarations }" per line with no trailing newline, e.g. "p { margin: 0 0 9px
    // 0; }".
    std::string css;
    for (const auto& r : rules) {
        if (!css.empty()) css += '\n';
        css.append(r.selector).append(" { ").append(r.declarations).append(" }");
    }
    return css;
}

// Serif, justified paragraphs with a first-line indent and no space between them. The rules
// inserted after "li.task-list-item" ("li p"), together with the "blockquote p" and ".alert p"
// rules, set text-indent back to 0 where the indent would be out of place.
std::string book_css() {
    return build({
        {"body",
         R"(font-family: "DejaVu Serif", Georgia, serif; font-size: 12px; line-height: 1.6; color: #1a1a1a; margin: 0; padding: 0;)"},
        {"body", "text-align: center;", "h1, h2, h3"},
        {"h1", "font-size: 24px; font-weight: bold; margin: 26px 0 18px 0;"},
        {"h2", "font-size: 19px; font-weight: bold; margin: 20px 0 12px 0;"},
        {"h5", "font-size: 11.5px; font-weight: bold; margin: 12px 0 6px 0;"},
        {"h6", "font-size: 11.5px; font-style: italic; color: #555555; margin: 12px 0 6px 0;"},
        {"p", "margin: 0; text-indent: 1.5em; text-align: justify;"},
        {"li", "margin: 0 0 3px 0; text-align: justify;"},
        {"li.task-list-item", "margin: 0 0 3px 0; text-indent: 0;", "li p"},
        {"blockquote",
         "border-left: 4px solid #cccccc; margin: 9px 0 9px 0; padding: 2px 0 2px 12px; color: #444444; font-size: "
         "11.5px;"},
        {"blockquote p", "margin: 0 0 6px 0; text-indent: 0;"},
        {"pre",
         R"(font-family: "DejaVu Sans Mono", "Liberation Mono", Courier, monospace; font-size: 10px; background-color: #f6f6f6; border: none; margin: 9px 0 9px 0; padding: 7px 9px 7px 9px; overflow: hidden; white-space: pre-wrap;)"},
        {".alert",
         "border: none; border-left: 4px solid #666666; padding: 8px 12px 4px 12px; margin: 9px 0 9px 0; font-size: "
         "11.5px;"},
        {".alert p", "margin: 0 0 6px 0; text-indent: 0;"},
    });
}

// Only colours change: body gains a dark background-color, and borders, code and table shading are
// darkened to match. Sizes and spacing stay as in the default.
std::string dark_css() {
    return build({
        {"body",
         R"(font-family: "DejaVu Sans", Helvetica, Arial, sans-serif; font-size: 11px; line-height: 1.5; color: #e8e8e8; background-color: #121212; margin: 0; padding: 0;)"},
        {"h6", "font-size: 11px; font-weight: bold; color: #aaaaaa; margin: 12px 0 6px 0;"},
        {"a", "color: #8ab4f8;"},
        {"blockquote", "border-left: 4px solid #444444; margin: 9px 0 9px 0; padding: 2px 0 2px 12px; color: #bbbbbb;"},
        {"pre",
         R"(font-family: "DejaVu Sans Mono", "Liberation Mono", Courier, monospace; font-size: 10px; background-color: #1e1e1e; border: 1px solid #333333; margin: 9px 0 9px 0; padding: 7px 9px 7px 9px; overflow: hidden; white-space: pre-wrap;)"},
        {"code",
         R"(font-family: "DejaVu Sans Mono", "Liberation Mono", Courier, monospace; font-size: 10px; background-color: #1e1e1e; padding: 0px 2px 0px 2px;)"},
        {"th",
         "font-weight: bold; border: 1px solid #444444; background-color: #1e1e1e; padding: 4px 8px 4px 8px; "
         "text-align: left;"},
        {"td", "border: 1px solid #444444; padding: 4px 8px 4px 8px;"},
        {"hr", "border-bottom: 1px solid #444444; margin: 18px 0 18px 0;"},
        {".alert", "border: none; border-left: 4px solid #888888; padding: 8px 12px 4px 12px; margin: 9px 0 9px 0;"},
        {".alert-note", "border-left: 4px solid #6fa8dc;"},
        {".alert-tip", "border-left: 4px solid #6fbf8b;"},
        {".alert-important", "border-left: 4px solid #a98fe0;"},
        {".alert-warning", "border-left: 4px solid #e0b05e;"},
        {".alert-caution", "border-left: 4px solid #e0645a;"},
        {".footnotes", "border-top: 1px solid #444444; margin-top: 18px; font-size: 10px; color: #bbbbbb;"},
        {"mark", "background-color: #6b5b1e;"},
        {"kbd",
         R"(font-family: "DejaVu Sans Mono", "Liberation Mono", Courier, monospace; font-size: 10px; background-color: #1e1e1e; border: 1px solid #444444; padding: 0px 3px 0px 3px;)"},
    });
}

// Serif at 12px like book, but paragraphs keep the default margins and get no justification or
// indent. The colours are browns on a paper background.
std::string sepia_css() {
    return build({
        {"body",
         R"(font-family: "DejaVu Serif", Georgia, serif; font-size: 12px; line-height: 1.6; color: #5b4636; background-color: #f4ecd8; margin: 0; padding: 0;)"},
        {"h1", "font-size: 24px; font-weight: bold; margin: 20px 0 12px 0;"},
        {"h5", "font-size: 11.5px; font-weight: bold; margin: 12px 0 6px 0;"},
        {"h6", "font-size: 11.5px; font-style: italic; color: #8a7a5a; margin: 12px 0 6px 0;"},
        {"a", "color: #7a5c2e;"},
        {"blockquote", "border-left: 4px solid #d3c3a0; margin: 9px 0 9px 0; padding: 2px 0 2px 12px; color: #6e5744;"},
        {"pre",
         R"(font-family: "DejaVu Sans Mono", "Liberation Mono", Courier, monospace; font-size: 10px; background-color: #ece1c6; border: 1px solid #d3c3a0; margin: 9px 0 9px 0; padding: 7px 9px 7px 9px; overflow: hidden; white-space: pre-wrap;)"},
        {"code",
         R"(font-family: "DejaVu Sans Mono", "Liberation Mono", Courier, monospace; font-size: 10px; background-color: #ece1c6; padding: 0px 2px 0px 2px;)"},
        {"th",
         "font-weight: bold; border: 1px solid #d3c3a0; background-color: #ece1c6; padding: 4px 8px 4px 8px; "
         "text-align: left;"},
        {"td", "border: 1px solid #d3c3a0; padding: 4px 8px 4px 8px;"},
        {"hr", "border-bottom: 1px solid #d3c3a0; margin: 18px 0 18px 0;"},
        {".alert", "border: none; border-left: 4px solid #8a7a5a; padding: 8px 12px 4px 12px; margin: 9px 0 9px 0;"},
        {".alert-note", "border-left: 4px solid #4e6f8e;"},
        {".alert-tip", "border-left: 4px solid #4e8e5e;"},
        {".alert-important", "border-left: 4px solid #7a5fa8;"},
        {".alert-warning", "border-left: 4px solid #a8823e;"},
        {".alert-caution", "border-left: 4px solid #a84e42;"},
        {".footnotes", "border-top: 1px solid #d3c3a0; margin-top: 18px; font-size: 10px; color: #6e5744;"},
        {"abbr", "border-bottom: 1px dotted #8a7a5a;"},
        {"mark", "background-color: #ecd98b;"},
        {"kbd",
         R"(font-family: "DejaVu Sans Mono", "Liberation Mono", Courier, monospace; font-size: 10px; background-color: #ece1c6; border: 1px solid #d3c3a0; padding: 0px 3px 0px 3px;)"},
    });
}

// Any byte from 0x80 up counts as part of a name, so the bytes of a UTF-8 character are taken
// whole and never end the name.
bool is_ident_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c >= 0x80;
}

bool is_hex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The at-keyword name starting at `pos` (just after "@"), with CSS escapes
// ("\69" or "\i") resolved for ASCII and letters lower-cased.
std::string at_keyword(std::string_view css, std::size_t pos) {
    // Reading stops once the name has 16 characters; that is long enough for the only name
    // compared, "import".
    std::string name;
    while (pos < css.size() && name.size() < 16) {
        unsigned char c = static_cast<unsigned char>(css[pos]);
        // A backslash before a newline is no escape; the loop then ends at the backslash, since it
        // is not a name character.
        if (c == '\\' && pos + 1 < css.size() && css[pos + 1] != '\n') {
            ++pos;
            std::size_t start = pos;
            while (pos < css.size() && pos - start < 6 && is_hex(static_cast<unsigned char>(css[pos]))) ++pos;
            if (pos > start) {
                unsigned long cp = std::stoul(std::string(css.substr(start, pos - start)), nullptr, 16);
                // One blank after the hex digits belongs to the escape and is consumed, so "\69
                // mport" also reads as "import".
                if (pos < css.size() && (css[pos] == ' ' || css[pos] == '\t' || css[pos] == '\n')) ++pos;
                // A code point outside ASCII becomes '?', so it can never spell an ASCII keyword.
                name += cp < 0x80 ? static_cast<char>(cp) : '?';
            } else {
                // A backslash before a non-hex character stands for that character, e.g. "\i"
                // gives 'i'.
                name += css[pos++];
            }
        } else if (is_ident_char(c)) {
            name += static_cast<char>(c);
            ++pos;
        } else {
            // The name ends at the first character that is neither a name character nor an escape,
            // such as a blank, a quote or "(".
            break;
        }
    }
    // Lower-cased, so "@IMPORT" and "@Import" compare equal to "import".
    return Util::to_lower_ascii(name);
}

}  // namespace

// Kept in the same order as `STYLES`, so the two lists can be shown side by side.
const std::vector<NamedText>& STYLE_DESCRIPTIONS() {
    static const std::vector<NamedText> table = {
        {"default", "clean sans-serif print style"},
        {"book", "serif, justified, indented \u2014 for long prose / e-readers"},
        {"dark", "dark page, light text \u2014 for screen reading"},
        {"sepia", "warm paper tones, serif \u2014 e-reader default look"},
    };
    return table;
}

// Each entry runs `build` once, on the first call; "default" applies no changes and is the default
// rule list as it stands.
const std::vector<NamedText>& STYLES() {
    static const std::vector<NamedText> table = {
        {"default", build({})},
        {"book", book_css()},
        {"dark", dark_css()},
        {"sepia", sepia_css()},
    };
    return table;
}

// The pointer refers into the static table and stays valid for the life of the program.
const std::string* style_css(std::string_view name) {
    for (const auto& s : STYLES())
        if (s.name == name) return &s.text;
    return nullptr;
}

// Joined with ", " in table order and with no trailing separator.
std::string style_names_list() {
    std::string out;
    for (const auto& s : STYLES()) {
        if (!out.empty()) out += ", ";
        out += s.name;
    }
    return out;
}

// Each key is looked up in the theme and written as "#" plus its hex value. The rules set only
// colour properties, so a style's sizes and spacing stay as they are. Like `build`, one rule per
// line and no trailing newline.
std::string palette_css(const Palvet::Theme& theme) {
    auto c = [&](std::string_view key) { return "#" + theme.color(key).hex(); };
    return "body { color: " + c("base05") + "; background-color: " + c("base00") + "; }\n" +
           "h1, h2, h3, h4, h5, h6 { color: " + c("base0D") + "; }\n" + "a { color: " + c("base0C") + "; }\n" +
           "code { background-color: " + c("base01") + "; }\n" + "pre { background-color: " + c("base01") +
           "; border-color: " + c("base02") + "; }\n" + "th { background-color: " + c("base01") + "; }\n" +
           "td, th { border-color: " + c("base02") + "; }\n" + "blockquote { border-left-color: " + c("base03") +
           "; color: " + c("base04") + "; }\n" + "hr { border-bottom-color: " + c("base03") + "; }";
}

std::string theme_css(const std::string& name) {
    // Any `std::exception` from loading or from a missing palette key lands here and becomes an
    // `Error`.
    try {
        return palette_css(Palvet::theme(name));
    } catch (const std::exception& e) {
        // For a name that is simply not there, the loader's own words (an
        // internal file path) help nobody: say what to do instead.
        const auto names = Palvet::theme_names();
        // `binary_search` expects `theme_names()` in sorted order; a name present in an unsorted
        // list could be reported as unknown.
        const bool known = std::binary_search(names.begin(), names.end(), name);
        throw Error("could not load theme '" + name +
                    "': " + (known ? e.what() : "unknown page theme (choose a name from the page theme list)"));
    }
}

// Copies the CSS one character at a time and adds a blank after a colon or semicolon inside a
// declaration block when none follows. A stack of block kinds tells those blocks from at-rule
// blocks that hold rules. Example: "@media print{p{color:red;margin:0}}" pushes a rules block for
// "@media print" and a declaration block for "p", and comes out as "@media print{p{color: red;
// margin: 0}}". A selector such as "a:hover" at top level keeps its colon as written.
std::string spaced_declarations(std::string_view css) {
    std::string out;
    out.reserve(css.size() + css.size() / 8);
    // Which blocks hold declarations (a rule's) rather than rules (an
    // at-rule's such as @media), innermost last.
    std::vector<bool> blocks;
    // Reset after every "{", "}" and top-level ";", so the text up to the next "{" is that block's
    // prelude alone.
    std::size_t prelude = 0;  // where the text before the next "{" starts
    char quote = 0;
    int parens = 0;
    for (std::size_t i = 0; i < css.size(); ++i) {
        const char c = css[i];
        out += c;
        // An escaped character is copied as it stands and never opens a string, ends one or counts
        // as punctuation.
        if (c == '\\' && i + 1 < css.size()) {
            out += css[++i];
            continue;
        }
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
            const std::size_t end = css.find("*/", i + 2);
            const std::size_t stop = end == std::string_view::npos ? css.size() : end + 2;
            // The "/" is already copied, so the rest of the comment is appended and skipped. An
            // unterminated comment takes the rest of the input with it.
            out.append(css.substr(i + 1, stop - i - 1));
            i = stop - 1;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(') {
            ++parens;
        } else if (c == ')') {
            // A stray ")" leaves the depth at zero, so it never goes negative.
            if (parens > 0) --parens;
        } else if (parens > 0) {
            // Inside parentheses no braces or colons are acted on, so "url(data:...)" and similar
            // text stay untouched.
            continue;
        } else if (c == '{') {
            // The prefix is compared after lower-casing, so "@MEDIA" counts. Other at-rules such
            // as @font-face or @page push a declaration block, so their declarations are spaced
            // too.
            std::string_view head = Util::strip(css.substr(prelude, i - prelude));
            bool rules = false;
            for (std::string_view at : {"@media", "@supports", "@document", "@-moz-document", "@layer", "@container"})
                rules = rules || Util::to_lower_ascii(head.substr(0, at.size())) == at;
            blocks.push_back(!rules);
            prelude = i + 1;
        } else if (c == '}') {
            // An unmatched "}" leaves the stack empty and does no harm.
            if (!blocks.empty()) blocks.pop_back();
            prelude = i + 1;
        } else if (c == ';' && (blocks.empty() || !blocks.back())) {
            prelude = i + 1;
        } else if ((c == ':' || c == ';') && !blocks.empty() && blocks.back() && i + 1 < css.size() &&
                   !std::isspace(static_cast<unsigned char>(css[i + 1]))) {
            out += ' ';
        }
    }
    return out;
}

namespace {

// The position of the next tag named `name` ("<name" or "</name" followed by
// a blank, "/" or ">", in any letter case) at or after `from`, or npos.
std::size_t find_tag(std::string_view html, std::string_view name, std::size_t from, bool closing) {
    const std::string_view open = closing ? "</" : "<";
    for (std::size_t at = html.find(open, from); at != std::string_view::npos; at = html.find(open, at + 1)) {
        const std::size_t after = at + open.size() + name.size();
        // The letters are compared case-insensitively, so "<STYLE" matches; a longer name such as
        // "<styles" fails the delimiter check below.
        if (after > html.size() || !Util::iequals_ascii(html.substr(at + open.size(), name.size()), name)) continue;
        // A name ending exactly at the end of the text also counts as a tag.
        if (after == html.size() || html[after] == '>' || html[after] == '/' ||
            std::isspace(static_cast<unsigned char>(html[after])))
            return at;
    }
    return std::string_view::npos;
}

}  // namespace

// Returns a copy of the input when there is no style element.
std::string spaced_style_elements(std::string_view html) {
    std::size_t open = find_tag(html, "style", 0, false);
    if (open == std::string_view::npos) return std::string(html);
    std::string out;
    out.reserve(html.size() + html.size() / 16);
    std::size_t copied = 0;
    while (open != std::string_view::npos) {
        // The CSS starts after the first ">" following "<style".
        std::size_t content = html.find('>', open);
        // An opening tag with no ">" ends the loop, and the rest is copied as written.
        if (content == std::string_view::npos) break;
        ++content;
        std::size_t close = find_tag(html, "style", content, true);
        // With no closing tag, the CSS runs to the end of the document.
        if (close == std::string_view::npos) close = html.size();
        // Copies everything from the last copied point up to and including the opening tag as
        // written; only the CSS between the tags is rewritten.
        out.append(html.substr(copied, content - copied));
        out += spaced_declarations(html.substr(content, close - content));
        copied = close;
        // The next search starts at the closing tag, so style elements are handled one after
        // another. "<style>p{color:red}</style>" becomes "<style>p{color: red}</style>".
        open = close == html.size() ? std::string_view::npos : find_tag(html, "style", close, false);
    }
    out.append(html.substr(copied));
    return out;
}

std::string neutralise_custom_css(std::string_view css) {
    std::string out;
    out.reserve(css.size() + 16);
    for (std::size_t i = 0; i < css.size(); ++i) {
        char c = css[i];
        // Only "<\" is written here; the loop's next pass copies the "/", so "</style>" becomes
        // "<\/style>".
        if (c == '<' && i + 1 < css.size() && css[i + 1] == '/') {
            // "<\/" reads as "</" inside a CSS string and never ends the
            // style element for the HTML parser.
            out += "<\\";
        } else if (c == '@' && at_keyword(css, i + 1) == "import") {
            // An unknown at-rule, which CSS skips: nothing is loaded.
            out += "@disabled-";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace Sorrel::Pdf

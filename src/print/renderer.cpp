#include <print/renderer.hpp>

#include <print/math.hpp>
#include <print/page.hpp>
#include <print/styles.hpp>

#include <pdf_engine/css_in_use.hpp>

#include <hyphen/dictionary.hpp>
#include <lorimel/html.hpp>
#include <lorimel/palvet.hpp>
#include <lorimel/theme.hpp>
#include <math_text/prepass.hpp>
#include <sorrel/front_matter.hpp>
#include <sorrel/html_renderer.hpp>
#include <sorrel/parser/block.hpp>
#include <util/regex.hpp>
#include <util/strings.hpp>
#include <util/utf8.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <unordered_set>

namespace Sorrel::Pdf {

namespace {

constexpr std::string_view TASK_CHECKED = R"(<li><input checked="" disabled="" type="checkbox">)";
constexpr std::string_view TASK_UNCHECKED = R"(<li><input disabled="" type="checkbox">)";
constexpr std::string_view TASK_CHECKED_HTML = "<li class=\"task-list-item\"><span class=\"task-box\">\u2611</span>";
constexpr std::string_view TASK_UNCHECKED_HTML = "<li class=\"task-list-item\"><span class=\"task-box\">\u2610</span>";
// Footnote references side by side ("text[^1][^2]") would read as one
// number ("12"): a superscript comma between them keeps them apart, outside
// both links.
constexpr std::string_view ADJACENT_FOOTNOTE_REFS = R"(</sup><sup class="footnote-ref">)";
constexpr std::string_view SEPARATED_FOOTNOTE_REFS = R"(</sup><sup class="footnote-sep">,</sup><sup class="footnote-ref">)";
constexpr std::array<std::string_view, 4> RAW_TEXT_TAGS = {"pre", "code", "script", "style"};
constexpr std::string_view SOFT_HYPHEN = "&#173;";
// Words shorter than this (in characters) are never broken.
constexpr std::size_t kMinHyphenatedWord = 5;
// A character reference is at most this many bytes from "&" to ";".
constexpr std::size_t kMaxReferenceSpan = 10;

const Util::Regex& display_math_pattern() {
    static const Util::Regex re(R"(\$\$([\s\S]*?)\$\$)");
    return re;
}
// Inline math (group 1 the formula). It never spans the placeholder
// characters that hold display math while the Markdown is parsed
// (protect_math), so that no inline span swallows one.
//
// A formula may not begin or end with white space. A pair of dollar signs
// that would hold one but for white space just inside them ("$ p_i $") is
// matched too, by the second alternative, without group 1: it stays text,
// and its dollar signs are spent. Left unmatched, its closing dollar sign
// opened a formula that ran to the next one, so that the prose between two
// formulas was set as math (in Chinese text, with no space after the
// dollar sign, a whole paragraph). The third alternative spends the dollar
// signs of a pair refused for its leading digit ("$1$") the same way, so
// that the pair after it still pairs ("between $1$ and $d$"); a currency
// amount ("$5 and $x$") is never such a pair, since a space comes before
// the next dollar sign.
const Util::Regex& inline_math_pattern() {
    static const Util::Regex re(
        R"(\$(?:(?=[^\s\d])|(?=[^\s][^$\n]*[\\^_{}]))([^$\n\x{E000}\x{E001}]*?[^\s$\x{E000}\x{E001}])\$(?!\d))"
        R"(|\$[^\S\n]*(?:(?=[^\s\d])|(?=[^\s][^$\n]*[\\^_{}]))[^$\n\x{E000}\x{E001}]*?[^\s$\x{E000}\x{E001}])"
        R"([^\S\n]*\$(?!\d))"
        R"(|\$(?=\d)[^$\n\x{E000}\x{E001}]*?[^\s$\x{E000}\x{E001}]\$(?!\d))");
    return re;
}
const Util::Regex& math_span_pattern() {
    static const Util::Regex re(R"re(<span\b[^>]*class="math[^"]*")re");
    return re;
}
const Util::Regex& tag_pattern() {
    static const Util::Regex re("<[^>]*>");
    return re;
}
const Util::Regex& background_pattern() {
    static const Util::Regex re(R"(body\s*\{[^}]*background-color\s*:\s*(#[0-9a-fA-F]{3,8}|[a-zA-Z]+))");
    return re;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The position of the next occurrence of `needle` at or after `from`,
// remembered so that a scan moving forward never searches the same text
// twice (npos once there is none left).
class NextOccurrence {
public:
    NextOccurrence(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}
    std::size_t at_or_after(std::size_t from) {
        if (!searched_ || (found_ != std::string_view::npos && found_ < from)) {
            found_ = text_.find(needle_, from);
            searched_ = true;
        }
        return found_;
    }

private:
    std::string_view text_;
    std::string_view needle_;
    std::size_t found_ = std::string_view::npos;
    bool searched_ = false;
};

// The body cut into text and non-text pieces: a code element through the
// first "</code>" after it, a pre element through the first "</pre>", or any
// other single tag. Formulas are only looked for in text. One pass, however
// many unclosed tags the (raw) HTML holds.
struct Piece {
    std::string_view text;
    bool is_text;
};

std::vector<Piece> split_at_tags(std::string_view body) {
    std::vector<Piece> pieces;
    NextOccurrence next_gt(body, ">"), next_code_end(body, "</code>"), next_pre_end(body, "</pre>");
    std::size_t text_start = 0, pos = 0;
    while ((pos = body.find('<', pos)) != std::string_view::npos) {
        std::size_t gt = next_gt.at_or_after(pos + 1);
        if (gt == std::string_view::npos) break;  // no tag can close any more
        std::size_t end = gt + 1;
        std::string_view rest = body.substr(pos);
        NextOccurrence* closer = rest.starts_with("<code")  ? &next_code_end
                                 : rest.starts_with("<pre") ? &next_pre_end
                                                            : nullptr;
        if (closer) {
            std::size_t close = closer->at_or_after(end);
            if (close != std::string_view::npos) end = close + (closer == &next_code_end ? 7 : 6);
        }
        pieces.push_back({body.substr(text_start, pos - text_start), true});
        pieces.push_back({body.substr(pos, end - pos), false});
        text_start = pos = end;
    }
    pieces.push_back({body.substr(text_start), true});
    return pieces;
}

// The body cut at its formulas, as views into it: runs of text kept as
// they are, and formulas (their text between the dollar signs) with the
// text piece they stand in. Matches that are no formula are kept text that
// no later search may pair differently.
struct Segment {
    enum class Kind { Kept, Searched, Display, Inline };
    std::string_view text;
    Kind kind;
    std::size_t piece = 0;
};

void keep(std::vector<Segment>& out, std::string_view text, Segment::Kind kind = Segment::Kind::Kept) {
    // Runs that follow each other in the body are one run.
    if (!out.empty() && out.back().kind == kind && out.back().text.data() + out.back().text.size() == text.data())
        out.back().text = std::string_view(out.back().text.data(), out.back().text.size() + text.size());
    else
        out.push_back({text, kind});
}

std::vector<Segment> split_formulas(std::vector<Segment> segments, const Util::Regex& pattern, Segment::Kind kind) {
    std::vector<Segment> out;
    for (const Segment& segment : segments) {
        if (segment.kind != Segment::Kind::Searched) {
            out.push_back(segment);
            continue;
        }
        std::string_view text = segment.text;
        std::size_t pos = 0;
        while (auto m = pattern.search(text, pos)) {
            out.push_back({text.substr(pos, m->start() - pos), Segment::Kind::Searched, segment.piece});
            if (m->matched(1))
                out.push_back({m->group(1), kind, segment.piece});
            else
                out.push_back({m->group(), Segment::Kind::Kept});
            pos = m->end();
        }
        out.push_back({text.substr(pos), Segment::Kind::Searched, segment.piece});
    }
    return out;
}

// The code theme of the render, or the message of why it cannot be loaded.
Lorimel::Theme load_code_theme(const Renderer& r) {
    std::string name = r.code_theme_name();
    try {
        return Lorimel::theme(name);
    } catch (const std::exception& e) {
        throw Error("could not load code theme '" + name + "': " + e.what());
    }
}

bool is_html_input(const Renderer& r, std::string_view source) {
    if (r.html_input) return true;
    std::string head = Util::to_lower_ascii(Util::lstrip(source).substr(0, 16));
    return head.starts_with("<!doctype html") || head.starts_with("<html");
}

// The index after a tag that starts at `pos` ("<"): the first ">" outside
// double-quoted attribute text, or the end of the body.
std::size_t tag_end(std::string_view body, std::size_t pos) {
    bool quoted = false;
    for (std::size_t i = pos + 1; i < body.size(); ++i) {
        if (body[i] == '"')
            quoted = !quoted;
        else if (body[i] == '>' && !quoted)
            return i + 1;
    }
    return body.size();
}

// The index after the "</span>" that closes a math span whose content starts
// at `pos`, nested spans counted; the end of the body when it is not closed.
std::size_t math_span_end(std::string_view body, std::size_t pos) {
    NextOccurrence open(body, "<span"), close(body, "</span>");
    int depth = 1;
    while (true) {
        std::size_t c = close.at_or_after(pos);
        if (c == std::string_view::npos) return body.size();
        std::size_t o = open.at_or_after(pos);
        if (o != std::string_view::npos && o < c) {
            ++depth;
            pos = o + 5;
        } else {
            pos = c + 7;
            if (--depth == 0) return pos;
        }
    }
}

class Hyphenator {
public:
    Hyphenator(const Hyphen::Dictionary& dictionary, std::string_view body) : dictionary_(dictionary), body_(body) {
        out_.reserve(body.size() + body.size() / 8);
    }

    std::string run() {
        std::size_t i = 0;
        while (i < body_.size()) {
            char c = body_[i];
            auto byte = static_cast<unsigned char>(c);
            if (c == '<') {
                flush();
                i = copy_tag(i);
            } else if (c == '&') {
                flush();
                std::size_t semicolon = body_.substr(i + 1, kMaxReferenceSpan).find(';');
                std::size_t len = semicolon == std::string_view::npos ? 1 : semicolon + 2;
                out_.append(body_, i, len);
                i += len;
            } else if (is_ascii_letter(c) || byte >= 0x80) {
                word_ += c;
                ++i;
            } else {
                flush();
                out_ += c;
                ++i;
            }
        }
        flush();
        return std::move(out_);
    }

private:
    std::size_t copy_tag(std::size_t pos) {
        bool closing = pos + 1 < body_.size() && body_[pos + 1] == '/';
        std::size_t name_start = pos + (closing ? 2 : 1), name_end = name_start;
        while (name_end < body_.size() && is_ascii_letter(body_[name_end])) ++name_end;
        std::string_view name = body_.substr(name_start, name_end - name_start);
        std::size_t end = tag_end(body_, pos);
        std::string_view tag = body_.substr(pos, end - pos);
        if (!closing) {
            for (std::string_view raw : RAW_TEXT_TAGS) {
                if (name != raw) continue;
                std::string closer = "</" + std::string(raw) + ">";
                std::size_t close = body_.find(closer, end);
                if (close == std::string_view::npos) close = body_.size();
                out_.append(body_, pos, close - pos);
                return close;  // the closing tag is copied as a tag of its own
            }
            if (math_span_pattern().match_at(tag)) end = math_span_end(body_, end);
        }
        out_.append(body_, pos, end - pos);
        return end;
    }

    void flush() {
        if (word_.empty()) return;
        if (Util::Utf8::length(word_) < kMinHyphenatedWord || Hyphen::lower_case(word_) != word_) {
            out_ += word_;
        } else {
            std::vector<std::int32_t> breaks = dictionary_.hyphenate(word_);
            std::size_t next = 0, index = 0;
            Util::Utf8::for_each(word_, [&](char32_t, std::size_t at, std::size_t len) {
                if (next < breaks.size() && breaks[next] == static_cast<std::int32_t>(index)) {
                    out_ += SOFT_HYPHEN;
                    ++next;
                }
                out_.append(word_, at, len);
                ++index;
            });
        }
        word_.clear();
    }

    const Hyphen::Dictionary& dictionary_;
    std::string_view body_;
    std::string out_;
    std::string word_;
};

}  // namespace

std::string Renderer::code_theme_name() const {
    std::optional<std::string> name =
        Lorimel::explicit_code_theme(code_theme ? std::optional<std::string_view>(*code_theme) : std::nullopt);
    if (!name && theme) {
        try {
            Lorimel::theme(*theme);
            name = *theme;
        } catch (const std::exception&) {
            // Not a code theme as well: the default one serves.
        }
    }
    return name.value_or("friendly");
}

std::string Renderer::document_css() const {
    const std::string* css = style_css(style);
    if (!css) throw Error("unknown style '" + style + "' (available: " + style_names_list() + ")");
    std::string out = *css;
    if (theme) out.append("\n").append(theme_css(*theme));
    if (kdp) out.append("\n").append(KDP_RULE);
    for (const auto& extra : extra_css) out += '\n' + neutralise_custom_css(spaced_declarations(extra));
    return out;
}

std::string Renderer::page_background(std::string_view css) {
    std::string colour;
    std::size_t pos = 0;
    while (auto m = background_pattern().search(css, pos)) {
        colour = std::string(m->group(1));
        pos = m->end();
    }
    return colour;
}

PageMargins Renderer::page_margins() const {
    if (margins) return parse_margins(*margins);
    return PageMargins{margin_mm, margin_mm, margin_mm, margin_mm, -1.0};
}

float Renderer::content_width(double width_mm, double margin_left, double margin_right) {
    double points = (width_mm - margin_left - margin_right) * 72.0 / 25.4;
    if (std::isfinite(points) && std::fabs(points) > std::numeric_limits<float>::max())
        throw std::overflow_error("arithmetic overflow: text width " + std::to_string(points) +
                                  " pt does not fit a 32-bit float");
    return static_cast<float>(points);
}

ProtectedMath protect_math(const std::string& markdown) {
    // A document that writes the placeholder characters itself is parsed as
    // it stands: its own text must not be read as a placeholder.
    if (markdown.find("\xEE\x80\x80") != std::string::npos || markdown.find("\xEE\x80\x81") != std::string::npos)
        return {markdown, {}, false};
    // The spans are the ones render_math finds in the HTML (its patterns, not
    // the terminal's, whose inline math may not be followed by a letter:
    // Chinese text runs on right after a formula).
    // The dollar signs of a pair that holds no formula come back as
    // character references, which the search in the HTML does not pair
    // again: the Markdown between them may have been cut by tags.
    MathRender::Replaced replaced = MathRender::replace_math(
        markdown, [](const MathRender::MathSpan& span) { return Sorrel::HTMLRenderer::escape_html(span.source); },
        display_math_pattern(), inline_math_pattern(), "&#36;");
    return {std::move(replaced.text), std::move(replaced.entries), true};
}

std::string ProtectedMath::restore(std::string html) const {
    return held ? MathRender::restore_placeholders(html, spans) : html;
}

std::string Renderer::render_math(const std::string& body, float width) {
    // All formulas are found before any is set: one may use the macros
    // that those before it define, and refer to an equation after it.
    std::vector<Segment> segments;
    std::size_t pieces = 0;
    for (const Piece& piece : split_at_tags(body)) {
        if (!piece.is_text || piece.text.find('$') == std::string_view::npos) {
            keep(segments, piece.text);
            continue;
        }
        std::vector<Segment> found{{piece.text, Segment::Kind::Searched, pieces++}};
        found = split_formulas(std::move(found), display_math_pattern(), Segment::Kind::Display);
        found = split_formulas(std::move(found), inline_math_pattern(), Segment::Kind::Inline);
        for (const Segment& f : found) {
            if (f.kind == Segment::Kind::Display || f.kind == Segment::Kind::Inline)
                segments.push_back(f);
            else
                keep(segments, f.text);
        }
    }
    // The formulas in document order, as plain TeX.
    std::vector<const Segment*> found;
    std::vector<std::string> formulas;
    for (const Segment& s : segments) {
        if (s.kind == Segment::Kind::Kept) continue;
        found.push_back(&s);
        formulas.push_back(decode_formula(s.kind == Segment::Kind::Display ? Util::strip(s.text) : s.text));
    }
    const std::vector<std::optional<std::string>> prepared = prepare_formulas(formulas);
    // Each piece's display formulas are set before its inline ones.
    std::vector<std::string> html(found.size());
    for (std::size_t begin = 0, end = 0; begin < found.size(); begin = end) {
        while (end < found.size() && found[end]->piece == found[begin]->piece) ++end;
        for (Segment::Kind kind : {Segment::Kind::Display, Segment::Kind::Inline})
            for (std::size_t i = begin; i < end; ++i) {
                if (found[i]->kind != kind) continue;
                const bool display = kind == Segment::Kind::Display;
                html[i] = prepared[i] ? formula_html(*prepared[i], display, width)
                                      : approximation_html(formulas[i], display);
            }
    }
    std::string out;
    out.reserve(body.size());
    std::size_t next = 0;
    for (const Segment& s : segments) out += s.kind == Segment::Kind::Kept ? std::string_view(s.text) : html[next++];
    return out;
}

namespace {

// The document's code blocks, highlighted by the render's one formatter (so
// that its style sheet covers every class the blocks use).
class CodeBlocks : public Sorrel::CodeFormatter {
public:
    explicit CodeBlocks(Lorimel::Html& html) : html_(html) {}
    std::string format(std::string_view language, std::string_view code) override {
        return html_.format(language, code);
    }

private:
    Lorimel::Html& html_;
};

const Hyphen::Dictionary& dictionary_for(const std::string& language) {
    try {
        return Hyphen::Dictionary::for_language(language);
    } catch (const std::invalid_argument& e) {
        throw Error(e.what());
    }
}

}  // namespace

std::string Renderer::hyphenate_html(const std::string& body, const std::string& language) {
    return Hyphenator(dictionary_for(language), body).run();
}

std::string Renderer::document_title(const std::string& body) {
    // The first "<hN ...>" whose tag closes, up to the first "</hM>" after
    // it. Searched by hand so that unclosed headings in raw HTML cost one
    // pass, not one pass each.
    std::string_view text = body;
    std::size_t pos = 0;
    while ((pos = text.find("<h", pos)) != std::string_view::npos) {
        if (pos + 2 < text.size() && text[pos + 2] >= '1' && text[pos + 2] <= '6') break;
        pos += 2;
    }
    if (pos == std::string_view::npos) return "Untitled";
    std::size_t gt = text.find('>', pos + 3);
    if (gt == std::string_view::npos) return "Untitled";
    std::size_t content = gt + 1, close = content;
    while ((close = text.find("</h", close)) != std::string_view::npos) {
        if (close + 4 < text.size() && text[close + 3] >= '1' && text[close + 3] <= '6' && text[close + 4] == '>')
            break;
        close += 3;
    }
    if (close == std::string_view::npos) return "Untitled";
    std::string title = tag_pattern().replace(text.substr(content, close - content), "");
    return std::string(Util::strip(title));
}

namespace {

// Whether the tag starting at `tag` (at its "<") is an opening or closing tag
// of a block-level element the Markdown renderer writes.
bool block_tag_at(std::string_view html, std::size_t tag) {
    static constexpr std::string_view kBlocks[] = {"p",  "ul", "ol", "li", "dl", "dt", "dd", "table", "thead",
                                                   "tbody", "tfoot", "tr", "td", "th", "h1", "h2", "h3", "h4",
                                                   "h5", "h6", "blockquote", "pre", "div", "hr"};
    std::size_t at = tag + 1;
    if (at < html.size() && html[at] == '/') ++at;
    std::size_t end = at;
    while (end < html.size() && std::isalnum(static_cast<unsigned char>(html[end]))) ++end;
    if (end == at || end >= html.size() || (html[end] != '>' && html[end] != ' ' && html[end] != '/')) return false;
    const std::string name = Util::to_lower_ascii(html.substr(at, end - at));
    return std::find(std::begin(kBlocks), std::end(kBlocks), name) != std::end(kBlocks);
}

// Whether the body has a tag whose style attribute may make white space
// between blocks show, an element whose own style does, or a formatting
// element open across a block tag: the HTML parser reopens it round the
// white space after the block, which then makes a line. Each tag is read
// once, from its "<" to its ">".
bool may_show_newlines_between_blocks(std::string_view html) {
    static constexpr std::string_view kFormatting[] = {"a",    "b",      "big", "code",   "em", "font", "i",
                                                       "nobr", "s",      "small", "strike", "strong", "tt", "u"};
    std::array<long, std::size(kFormatting)> open{};
    const auto any_open = [&] { return std::any_of(open.begin(), open.end(), [](long n) { return n != 0; }); };
    for (std::size_t lt = html.find('<'); lt != std::string_view::npos; lt = html.find('<', lt)) {
        const std::size_t gt = std::min(html.find('>', lt), html.size());
        const std::string tag = Util::to_lower_ascii(html.substr(lt, gt - lt));
        for (std::string_view element : {"<style", "<textarea", "<xmp", "<listing", "<plaintext"})
            if (tag.starts_with(element)) return true;
        if (tag.find("style") != std::string::npos &&
            (tag.find("display") != std::string::npos || tag.find("white-space") != std::string::npos))
            return true;
        const bool closing = tag.starts_with("</");
        const std::string_view rest = std::string_view(tag).substr(closing ? 2 : 1);
        const std::string_view name = rest.substr(0, rest.find_first_of(" \t\n\r\f/"));
        for (std::size_t i = 0; i < std::size(kFormatting); ++i)
            if (name == kFormatting[i]) open[i] += closing ? -1 : 1;
        if (block_tag_at(html, lt) && any_open()) return true;
        lt = gt;
    }
    return any_open();
}

}  // namespace

std::string Renderer::drop_newlines_between_blocks(const std::string& body) {
    if (may_show_newlines_between_blocks(body)) return body;
    std::string out;
    out.reserve(body.size());
    const std::string_view html = body;
    std::size_t from = 0;
    int pre = 0;  // depth of <pre> elements open
    for (std::size_t lt = html.find('<'); lt != std::string_view::npos; lt = html.find('<', lt + 1)) {
        const bool closing = lt + 1 < html.size() && html[lt + 1] == '/';
        const std::size_t name = lt + (closing ? 2 : 1);
        if (Util::iequals_ascii(html.substr(name, 3), "pre") &&
            (name + 3 >= html.size() || html[name + 3] == '>' || html[name + 3] == ' '))
            pre = std::max(0, pre + (closing ? -1 : 1));
        if (pre || !block_tag_at(html, lt)) continue;
        const std::size_t gt = html.find('>', lt);
        if (gt == std::string_view::npos) break;
        if (gt + 2 < html.size() && html[gt + 1] == '\n' && html[gt + 2] == '<' && block_tag_at(html, gt + 2)) {
            out.append(html.substr(from, gt + 1 - from));
            from = gt + 2;
        }
        lt = gt;
    }
    out.append(html.substr(from));
    return out;
}

RenderResult Renderer::render(const std::string& source, const std::string& image_dir,
                              std::vector<std::string>& temp_files, bool for_layout) const {
    // A byte order mark that an editor left at the start is no text: read as
    // text, it kept the first line from being a heading (or the document
    // from being taken as HTML).
    if (source.starts_with("\xEF\xBB\xBF")) return render(source.substr(3), image_dir, temp_files, for_layout);
    Lorimel::Html formatter(load_code_theme(*this));
    // Custom CSS may style the token classes or the spans themselves.
    formatter.plain_when_unstyled = extra_css.empty();

    RenderResult result;
    bool html = is_html_input(*this, source);
    std::string css;
    if (!html) {
        css = document_css();
        result.background = page_background(css);
    }

    std::tie(result.width_mm, result.height_mm) = parse_page_size(page_size);
    PageMargins m = page_margins();
    result.margin_top = m.top;
    result.margin_right = m.right;
    result.margin_bottom = m.bottom;
    result.margin_left = m.left;
    result.margin_gutter = m.gutter;
    float width = content_width(result.width_mm, m.left, m.right);

    if (html) {
        result.html = spaced_style_elements(prepare_images(source, base_dir, image_dir, temp_files, image_policy));
        return result;
    }

    // The language is checked before any formula is handed to the PDF
    // engine, so that a refused render leaves nothing registered there.
    const Hyphen::Dictionary* dictionary = hyphenate ? &dictionary_for(language) : nullptr;

    std::string body;
    if (!source.empty()) {
        const std::optional<std::string> shown = Sorrel::front_matter_as_code(source);
        const ProtectedMath math = protect_math(shown ? *shown : source);
        Sorrel::Parser::Block parser(options);
        auto document = parser.parse(math.markdown);
        Sorrel::HTMLRenderer walker(options);
        CodeBlocks code_blocks(formatter);
        walker.set_code_formatter(&code_blocks);
        walker.reserve(source.size() + source.size() / 4);
        body = math.restore(walker.render(*document));
    }
    body = spaced_style_elements(body);
    body = Util::replace_all(body, ADJACENT_FOOTNOTE_REFS, SEPARATED_FOOTNOTE_REFS);
    body = Util::replace_all(body, TASK_CHECKED, TASK_CHECKED_HTML);
    body = Util::replace_all(body, TASK_UNCHECKED, TASK_UNCHECKED_HTML);
    body = render_math(body, width);
    body = prepare_images(body, base_dir, image_dir, temp_files, image_policy);
    if (dictionary) body = Hyphenator(*dictionary, body).run();
    // The layout engine makes an element of every line end between blocks;
    // custom CSS may make them show.
    if (for_layout && extra_css.empty()) body = drop_newlines_between_blocks(body);

    std::string title = document_title(body);
    // Only the rules of the style and the code theme that may match an
    // element of the document: the layout engine tries every rule of the
    // style sheet on every element. The palette and custom CSS stay whole.
    const auto used = PdfEngine::class_names_in(body);
    std::string code_css = used ? formatter.style_defs([&](std::string_view cls) {
        return used->count(Util::to_lower_ascii(cls)) != 0;
    })
                                : formatter.style_defs();
    if (const std::string* style_rules = style_css(style); used && style_rules && css.starts_with(*style_rules))
        css = PdfEngine::rules_in_use(*style_rules, PdfEngine::tag_names_in(body), *used) +
              css.substr(style_rules->size());
    std::string& doc = result.html;
    doc.reserve(body.size() + css.size() + code_css.size() + 256);
    doc += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
    doc += title;
    doc += "</title>\n<style>\n";
    doc += css;
    doc += '\n';
    doc += code_css;
    doc += "\n</style>\n</head>\n<body>\n";
    doc += body;
    doc += "\n</body>\n</html>";
    return result;
}

}  // namespace Sorrel::Pdf

#include <pdf_engine/word_wrap.hpp>

#include <pdf_engine/document_budget.hpp>
#include <pdf_engine/line_breaks.hpp>

#include <util/utf8.hpp>

#include <litehtml/el_text.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace PdfEngine {
namespace {

// A piece never grows past this many characters while it is measured, so
// that a run of characters without width cannot make the cutting quadratic.
constexpr std::size_t kMaxPieceChars = 256;

// The text a word element shows (after text-transform) and the text it was
// made from. The transforms keep every byte where it is, so both are cut at
// the same offsets. They are protected members; a pointer to member taken
// through a derived class reads them without changing the library.
struct TextAccess : litehtml::el_text {
    static const litehtml::tstring& source(const litehtml::el_text& t) { return t.*(&TextAccess::m_text); }
    static litehtml::tstring& text(litehtml::el_text& t) { return t.*(&TextAccess::m_text); }
    static bool transforms(const litehtml::el_text& t) { return t.*(&TextAccess::m_use_transformed); }
    static const litehtml::tstring& shown(const litehtml::el_text& t) {
        return t.*(&TextAccess::m_use_transformed) ? t.*(&TextAccess::m_transformed_text) : source(t);
    }
    static bool capitalized(const litehtml::el_text& t) {
        return t.*(&TextAccess::m_use_transformed) &&
               t.*(&TextAccess::m_text_transform) == litehtml::text_transform_capitalize;
    }
    static litehtml::tstring& transformed(litehtml::el_text& t) { return t.*(&TextAccess::m_transformed_text); }
    static litehtml::size& size(litehtml::el_text& t) { return t.*(&TextAccess::m_size); }
};

// The pieces among `parent`'s children that continue a word begun in the
// piece before them take their first letter back from their source text.
void keep_continuations_in_case(litehtml::element& parent, const TextWidth& text_width) {
    auto* tag = dynamic_cast<litehtml::html_tag*>(&parent);
    if (!tag) return;
    bool continues = false;
    for (const litehtml::element::ptr& child : tag->children()) {
        auto* text = dynamic_cast<litehtml::el_text*>(child.get());
        if (!text) {
            continues = false;
            continue;
        }
        const litehtml::tstring& source = TextAccess::source(*text);
        if (continues && TextAccess::capitalized(*text)) {
            litehtml::tstring& shown = TextAccess::transformed(*text);
            if (!shown.empty() && shown.size() == source.size() && shown[0] != source[0]) {
                shown[0] = source[0];
                TextAccess::size(*text).width = text_width(shown, text->get_font());
            }
        }
        continues = continues_word(source);
    }
}

const litehtml::el_text* as_word(const litehtml::element& el) {
    const auto* text = dynamic_cast<const litehtml::el_text*>(&el);
    return text && !el.is_white_space() ? text : nullptr;
}

bool wraps(const litehtml::element& el) {
    const litehtml::white_space ws = el.get_white_space();
    return ws != litehtml::white_space_nowrap && ws != litehtml::white_space_pre;
}

// The byte offsets at which `text` may be cut: between characters, never
// before a mark, joiner or selector (they belong to the character before
// them) nor after a zero width joiner.
std::vector<std::size_t> cut_points(std::string_view text) {
    std::vector<std::size_t> cuts;
    char32_t previous = 0;
    for (std::size_t o = 0; o < text.size();) {
        const Util::Utf8::Decoded d = Util::Utf8::decode(text, o);
        const char32_t cp = d.valid ? d.cp : Util::Utf8::kReplacement;
        if (o > 0 && previous != 0x200D && Util::Utf8::char_width(cp) != 0) cuts.push_back(o);
        previous = cp;
        o += std::max<std::size_t>(d.length, 1);
    }
    cuts.push_back(text.size());
    return cuts;
}

// The pieces of a word, each as wide as `line` at most where a cut allows;
// all but the last carry the mark of a break inside a word.
std::vector<std::string> cut_word(const litehtml::el_text& word, litehtml::uint_ptr font, int line,
                                  const TextWidth& text_width) {
    const std::string& source = TextAccess::source(word);
    const std::string& shown = TextAccess::shown(word);
    std::vector<std::string> pieces;
    if (shown.size() != source.size()) return pieces;
    const std::vector<std::size_t> cuts = cut_points(shown);
    std::size_t start = 0, next = 0;
    while (start < source.size()) {
        // At least one character, then as many as fit.
        std::size_t end = cuts[next++];
        for (std::size_t chars = 1; next < cuts.size() && chars < kMaxPieceChars; ++chars, ++next) {
            if (text_width(shown.substr(start, cuts[next] - start), font) > line) break;
            end = cuts[next];
        }
        std::string piece = source.substr(start, end - start);
        if (end < source.size()) piece += kJoinMark;
        pieces.push_back(std::move(piece));
        start = end;
    }
    return pieces;
}

}  // namespace

bool break_overflowing_words(const litehtml::element::ptr& root, const TextWidth& text_width, DocumentCheck& check) {
    if (!root) return false;
    bool changed = false;
    // Each element with the width of the lines its text is set on (its
    // block's content width) and the sides of the inline elements between
    // that block and its text. A word is cut when it is wider than the line
    // on its own; its pieces leave room for those sides, which the layout
    // puts before the first piece and after the last.
    struct Pending {
        litehtml::element::ptr el;
        int line = 0, sides = 0;
    };
    std::vector<Pending> pending{{root, root->get_position().width, 0}};
    std::vector<std::vector<std::string>> cut;
    while (!pending.empty()) {
        const Pending item = std::move(pending.back());
        pending.pop_back();
        const litehtml::element::ptr& el = item.el;
        auto* tag = dynamic_cast<litehtml::html_tag*>(el.get());
        if (!tag || el->get_display() == litehtml::display_none) continue;
        litehtml::elements_vector& children = tag->children();
        cut.assign(children.size(), {});
        std::size_t added = 0;
        for (std::size_t i = 0; i < children.size(); ++i) {
            const litehtml::element& child = *children[i];
            if (const litehtml::el_text* word = as_word(child)) {
                if (item.line > 0 && child.width() > item.line && wraps(child)) {
                    const int room = item.line - item.sides > 0 ? item.line - item.sides : item.line;
                    cut[i] = cut_word(*word, children[i]->get_font(), room, text_width);
                    if (cut[i].size() > 1) added += cut[i].size() - 1;
                }
                continue;
            }
            if (child.get_display() == litehtml::display_inline)
                pending.push_back({children[i], item.line,
                                   item.sides + child.content_margins_left() + child.content_margins_right()});
            else
                pending.push_back({children[i], children[i]->get_position().width, 0});
        }
        // Elements the engine makes itself share the document's budget;
        // past it the words stay whole.
        if (added == 0 || !check.admit_elements(added)) continue;
        litehtml::elements_vector rebuilt;
        rebuilt.reserve(children.size() + added);
        const std::shared_ptr<litehtml::document> doc = el->get_document();
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (cut[i].size() < 2) {
                rebuilt.push_back(children[i]);
                continue;
            }
            for (const std::string& piece : cut[i]) {
                auto text = std::make_shared<litehtml::el_text>(piece.c_str(), doc);
                text->parent(el);
                rebuilt.push_back(std::move(text));
            }
        }
        children.swap(rebuilt);
        // Measured with the font of their parent, now that they have one.
        for (std::size_t i = 0, at = 0; i < cut.size(); ++i) {
            const std::size_t count = std::max<std::size_t>(cut[i].size(), 1);
            if (count > 1)
                for (std::size_t k = 0; k < count; ++k) children[at + k]->parse_styles(false);
            at += count;
        }
        keep_continuations_in_case(*el, text_width);
        changed = true;
    }
    return changed;
}

namespace {

// Underscores join the parts of a name (TARGET_BLOB_GAS): a break after
// one would split the name where a space before it was the place to break.
bool identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Whether `b` continues the word `a` across a break made only because the
// word is long (line_breaks.hpp): a name's characters on both sides.
bool chunk_break(const litehtml::el_text& a, const litehtml::el_text& b) {
    const litehtml::tstring& head = TextAccess::source(a);
    const litehtml::tstring& tail = TextAccess::source(b);
    if (!head.ends_with(kJoinMark) || head.size() == kJoinMark.size() || tail.empty()) return false;
    if (TextAccess::transforms(a) || TextAccess::transforms(b)) return false;
    return identifier_char(head[head.size() - kJoinMark.size() - 1]) && identifier_char(tail.front()) &&
           head.size() + tail.size() <= kMaxPieceChars;
}

bool keeps_spaces(const litehtml::element& el) {
    const litehtml::white_space ws = el.get_white_space();
    return ws == litehtml::white_space_pre || ws == litehtml::white_space_pre_wrap;
}

// Calls `visit` with every tag element under `root` (itself included)
// before its children; an explicit stack, as documents nest deeper than the
// call stack allows.
void for_each_tag(const litehtml::element::ptr& root, const std::function<void(litehtml::html_tag&)>& visit) {
    if (!root) return;
    std::vector<litehtml::element*> pending{root.get()};
    while (!pending.empty()) {
        litehtml::element* el = pending.back();
        pending.pop_back();
        auto* tag = dynamic_cast<litehtml::html_tag*>(el);
        if (!tag) continue;
        visit(*tag);
        for (const litehtml::element::ptr& child : tag->children()) pending.push_back(child.get());
    }
}

}  // namespace

void join_long_identifiers(const litehtml::element::ptr& root) {
    for_each_tag(root, [](litehtml::html_tag& tag) {
        litehtml::elements_vector& children = tag.children();
        std::size_t kept = 0;
        for (std::size_t i = 0; i < children.size(); ++i) {
            auto* text = dynamic_cast<litehtml::el_text*>(children[i].get());
            auto* before = kept > 0 ? dynamic_cast<litehtml::el_text*>(children[kept - 1].get()) : nullptr;
            if (text && before && keeps_spaces(*text) && chunk_break(*before, *text)) {
                litehtml::tstring& joined = TextAccess::text(*before);
                joined.resize(joined.size() - kJoinMark.size());
                joined += TextAccess::source(*text);
                before->parse_styles(false);
                continue;
            }
            if (kept != i) children[kept] = std::move(children[i]);
            ++kept;
        }
        children.resize(kept);
    });
}

void keep_continued_words_in_case(const litehtml::element::ptr& root, const TextWidth& text_width) {
    for_each_tag(root, [&](litehtml::html_tag& tag) { keep_continuations_in_case(tag, text_width); });
}

}  // namespace PdfEngine

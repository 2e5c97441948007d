/*
 * Breaks words at their soft hyphens so they fit a width, and removes the soft hyphens that are
 * not used. break_at_soft_hyphen makes one greedy break; wrap_word repeats it on a single word,
 * and wrap_words fills lines word by word, calling it for any word too wide for a line.
 */
#include "hyphen/soft_wrap.hpp"

#include "hyphen/document.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace Hyphen {

// Soft hyphens are removed before measuring, so they take up no cell.
std::size_t cell_width(std::string_view text) { return Util::Utf8::display_width(remove_soft_hyphens(text)); }

std::string remove_soft_hyphens(std::string_view text) { return Util::replace_all(text, SOFT_HYPHEN, ""); }

std::optional<SoftBreak> break_at_soft_hyphen(std::string_view word, std::size_t room, const WidthFunction& width) {
    if (room <= 1 || word.find(SOFT_HYPHEN) == std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
        std::size_t at = word.find(SOFT_HYPHEN, from);
        parts.push_back(word.substr(from, at == std::string_view::npos ? at : at - from));
        if (at == std::string_view::npos) break;
        from = at + SOFT_HYPHEN.size();
    }
    // One cell is kept free for the hyphen, hence "less than room".
    std::string head;
    std::size_t taken = 0;
    // Parts are taken while the head stays narrower than room, and the last part is never taken.
    // Example: with parts "hy", "phen", "a", "tion" and room 7, "hy" (2) and "hyphen" (6) are
    // taken but "hyphena" (7) is not, giving "hyphen-" and a rest of "a", soft hyphen, "tion".
    while (taken + 1 < parts.size()) {
        std::string candidate = head + std::string(parts[taken]);
        if (width(candidate) >= room) break;
        head = std::move(candidate);
        ++taken;
    }
    if (taken == 0) return std::nullopt;
    SoftBreak out{head + "-", {}};
    for (std::size_t i = taken; i < parts.size(); ++i) {
        if (i > taken) out.rest += SOFT_HYPHEN;
        out.rest += parts[i];
    }
    return out;
}

std::vector<std::string> wrap_word(std::string_view word, std::size_t room, const WidthFunction& width) {
    std::vector<std::string> lines;
    std::string rest(word);
    // Stops when the rest fits or cannot be broken any further, so the last line may be wider than
    // room.
    while (width(rest) > room) {
        auto piece = break_at_soft_hyphen(rest, room, width);
        if (!piece) break;
        lines.push_back(std::move(piece->head));
        rest = std::move(piece->rest);
    }
    lines.push_back(remove_soft_hyphens(rest));
    return lines;
}

std::string wrap_words(const std::vector<std::string_view>& words, std::size_t room, const WidthFunction& width) {
    std::vector<std::string> lines;
    std::string current;
    for (std::string_view w : words) {
        if (w.empty()) continue;
        std::string word(w);
        for (;;) {
            if (!current.empty()) {
                if (width(current) + 1 + width(word) <= room) {
                    current += ' ';
                    current += word;
                    break;
                }
                lines.push_back(std::move(current));
                current.clear();
            }
            // This is reached with current empty, so a word that fits starts a new line. The rest
            // of a broken word does the same and can be followed by more words.
            if (width(word) <= room) {
                current = std::move(word);
                break;
            }
            auto piece = break_at_soft_hyphen(word, room, width);
            if (!piece) {
                // Its soft hyphens are removed at the end, together with all the others.
                lines.push_back(std::move(word));
                break;
            }
            lines.push_back(std::move(piece->head));
            word = std::move(piece->rest);
        }
    }
    if (!current.empty()) lines.push_back(std::move(current));
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return remove_soft_hyphens(out);
}

}  // namespace Hyphen

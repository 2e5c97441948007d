#include "label_places.hpp"

#include <sorrel/utils.hpp>

#include <algorithm>
#include <cstdint>

namespace Sorrel::Parser {

std::string LabelPlaces::without_blanks(std::string_view label) {
    std::string out;
    for (char c : label)
        if (c != ' ' && !(c >= '\t' && c <= '\r')) out += c;
    return out;
}

std::size_t LabelPlaces::first_past(const std::vector<std::size_t>& places, std::size_t read) {
    auto it = std::upper_bound(places.begin(), places.end(), read);
    return it == places.end() ? 0 : *it;
}

std::size_t LabelPlaces::next_for(const std::string& label, std::size_t read) const {
    std::size_t best = 0;
    const auto take = [&](std::size_t at) {
        if (at != 0 && (best == 0 || at < best)) best = at;
    };
    if (auto it = by_label_.find(label); it != by_label_.end()) take(first_past(it->second, read));
    if (!spread_.empty())
        if (auto it = spread_.find(without_blanks(label)); it != spread_.end()) take(first_past(it->second, read));
    return best;
}

// Whether `rest`, the line after a label's "]:", may go on as a definition:
// nothing (the destination on the next line), or a destination followed by
// nothing or the start of a title. ("[^1]: Some text" is not one.)
bool LabelPlaces::may_define(std::string_view rest) {
    std::size_t i = 0;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    if (i == rest.size() || rest[i] == '<') return true;
    while (i < rest.size() && rest[i] != ' ' && rest[i] != '\t') ++i;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t' || rest[i] == '\r')) ++i;
    return i == rest.size() || rest[i] == '"' || rest[i] == '\'' || rest[i] == '(';
}

// An opening bracket with nothing before it on its line but blanks and the
// marks of block quotes and list items, a label, "]:" and what may go on as
// a definition. Only the brackets are visited: text has far fewer of them
// than line feeds.
void LabelPlaces::scan(std::string_view source, std::size_t from, bool has_nul) {
    if (scanned_) return;
    scanned_ = true;
    auto prefix = [](char c) {
        return c == ' ' || c == '\t' || c == '>' || c == '-' || c == '+' || c == '*' || c == '.' || c == ')' ||
               (c >= '0' && c <= '9');
    };
    // (A label is at most 999 characters long.)
    constexpr std::size_t kLongest = 1000;
    for (std::size_t i = source.find('[', from); i != std::string_view::npos; i = source.find('[', i + 1)) {
        std::size_t b = i;
        while (b > from && prefix(source[b - 1])) --b;
        if (b > from && source[b - 1] != '\n') continue;
        // Over more than one line, a label read loses the indentation
        // of its lines: one whose lines are plainly indented only, in
        // ASCII, is compared with its blanks left out; any other (the
        // marks of block quotes go too) may be any label.
        bool spread = false, plain = true, blank_line = false;
        std::size_t k = i + 1;
        while (k < source.size() && source[k] != ']' && source[k] != '[') {
            if (source[k] == '\n') {
                spread = true;
                std::size_t n = k + 1;
                while (n < source.size() && (source[n] == ' ' || source[n] == '\t')) ++n;
                if (n < source.size() && source[n] == '>') plain = false;
                // A blank line ends the paragraph, and with it the label.
                if (n == source.size() || source[n] == '\n' ||
                    (source[n] == '\r' && (n + 1 == source.size() || source[n + 1] == '\n'))) {
                    blank_line = true;
                    break;
                }
            } else if (static_cast<unsigned char>(source[k]) >= 0x80) {
                plain = false;
            }
            if (spread && k - i > kLongest) break;
            k += source[k] == '\\' && k + 1 < source.size() && source[k + 1] != '\n' ? 2 : 1;
        }
        if (blank_line) continue;
        if (k >= source.size() || (spread && (!plain || k - i > kLongest))) {
            any_label_.push_back(i + 1);
            ends_.add_all();
            continue;
        }
        if (source[k] != ']' || k + 1 >= source.size() || source[k + 1] != ':') continue;
        std::size_t end = source.find('\n', k);
        if (end == std::string_view::npos) end = source.size();
        if (!may_define(source.substr(k + 2, end - k - 2))) continue;
        std::string label = Utils::normalize_reference_label(source.substr(i, k + 1 - i));
        ends_.add(label);
        if (spread)
            spread_[without_blanks(label)].push_back(i + 1);
        else
            by_label_[std::move(label)].push_back(i + 1);
    }
    // A NUL is read as U+FFFD: a label with one is not compared here.
    if (has_nul) {
        any_label_.push_back(SIZE_MAX);
        ends_.add_all();
    }
}

}  // namespace Sorrel::Parser

#include "hyphen/document.hpp"

#include "util/regex.hpp"
#include "util/utf8.hpp"

namespace Hyphen {
namespace {

const Util::Regex& letter() {
    static const Util::Regex re("[[:alpha:]]");
    return re;
}

const Util::Regex& word() {
    static const Util::Regex re("[[:alpha:]]+");
    return re;
}

}  // namespace

bool has_letter(std::string_view text) { return letter().contains(text); }

std::string hyphenate_text(std::string_view text, const Dictionary& dictionary) {
    return word().replace(text, [&](const Util::Match& m) {
        std::string_view w = m.group();
        std::vector<std::int32_t> offsets = dictionary.hyphenate(w);
        if (offsets.empty()) return std::string(w);
        std::string out;
        out.reserve(w.size() + 2 * offsets.size());
        std::size_t next = 0;
        std::int32_t index = 0;
        Util::Utf8::for_each(w, [&](char32_t, std::size_t at, std::size_t len) {
            while (next < offsets.size() && offsets[next] == index) {
                out += SOFT_HYPHEN;
                ++next;
            }
            out.append(w.substr(at, len));
            ++index;
        });
        return out;
    });
}

}  // namespace Hyphen

#include "quadra/border.hpp"

#include "util/utf8.hpp"

namespace Quadra {

std::string_view Border::definition(PreSet preset) {
    switch (preset) {
        case PreSet::AsciiGrid:
            return "+++++++++|||----";
        case PreSet::AsciiRules:
            return "ESEESEESEESE----";
        case PreSet::ModernRules:
            return "ESEESEESEESE────";
        case PreSet::MarkdownPipes:
            return "EEE|||EEE|||ES-S";
        case PreSet::Modern:
            return "┌┬┐├┼┤└┴┘│││────";
        case PreSet::Rounded:
            return "╭┬╮├┼┤╰┴╯│:│─−-⋅";
        case PreSet::NoBorder:
            return "EEEEEEEEEEEEEEEE";
        case PreSet::Spaces:
            return "SSSSSSSSSSSSSSSS";
    }
    throw Error::InvalidValue("Unknown enum Quadra::Border::PreSet value: " + std::to_string(static_cast<int>(preset)));
}

Border::Border(PreSet preset, BorderStyler styler) : Border(definition(preset), std::move(styler)) {}

Border::Border(std::string_view def, BorderStyler styler) : styler_(std::move(styler)) {
    std::size_t count = Util::Utf8::length(def);
    if (count != 16)
        throw Error::InvalidBorderDefinition("Invalid border definition size <" + std::to_string(count) +
                                             "> (definition size must be exactly 16)");
    std::size_t k = 0;
    Util::Utf8::for_each(def, [&](char32_t cp, std::size_t at, std::size_t n) {
        if (cp == U'E')
            chars_[k] = "";
        else if (cp == U'S')
            chars_[k] = " ";
        else
            chars_[k] = std::string(def.substr(at, n));
        ++k;
    });
    if (!styler_) styler_ = DEFAULT_STYLER;
}

std::string Border::line(std::size_t position, bool styled) const {
    const std::string& s = chars_[position];
    return styled && !s.empty() ? styler_(s) : s;
}

std::string Border::join(const std::vector<std::string>& parts, bool styled) const {
    std::string between = line(10, styled);
    std::string out = line(9, styled);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += between;
        out += parts[i];
    }
    out += line(11, styled);
    return out;
}

}  // namespace Quadra

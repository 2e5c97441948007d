#include "quadra/border.hpp"

#include <algorithm>
#include <utility>

#include "quadra/styled.hpp"
#include "util/utf8.hpp"

namespace Quadra {

namespace {

constexpr std::size_t kPresets = 8;

// The presets' definitions, in the order of their values.
constexpr std::array<std::string_view, kPresets> kDefinitions = {
    "+++++++++|||----",  // AsciiGrid
    "ESEESEESEESE----",  // AsciiRules
    "ESEESEESEESE────",  // ModernRules
    "EEE|||EEE|||ES-S",  // MarkdownPipes
    "┌┬┐├┼┤└┴┘│││────",  // Modern
    "╭┬╮├┼┤╰┴╯│:│─−-⋅",  // Rounded
    "EEEEEEEEEEEEEEEE",  // NoBorder
    "SSSSSSSSSSSSSSSS",  // Spaces
};

// A definition read into its positions, as the constructor from a
// definition reads it ("E" empty, "S" a space, anything else itself), and
// how many characters it has.
struct Positions {
    std::array<std::string_view, 16> at{};
    // Every preset character is one cell wide.
    std::array<std::uint8_t, 16> widths{};
    std::size_t count = 0;
};
constexpr Positions positions_of(std::string_view def) {
    Positions p;
    for (std::size_t i = 0; i < def.size(); ++p.count) {
        const unsigned char lead = static_cast<unsigned char>(def[i]);
        const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::string_view c = def.substr(i, n);
        if (p.count < p.at.size()) {
            p.at[p.count] = c == "E" ? "" : c == "S" ? " " : c;
            p.widths[p.count] = c == "E" ? 0 : 1;
        }
        i += n;
    }
    return p;
}

// Read at compile time: a table is drawn with a preset border, often several
// times a run, and each would read its definition again.
constexpr auto kPresetPositions = [] {
    std::array<Positions, kPresets> all{};
    for (std::size_t k = 0; k < kPresets; ++k) all[k] = positions_of(kDefinitions[k]);
    return all;
}();
static_assert(std::all_of(kPresetPositions.begin(), kPresetPositions.end(),
                          [](const Positions& p) { return p.count == 16; }),
              "a preset border has 16 positions");

std::size_t preset_index(Border::PreSet preset) {
    const auto k = static_cast<std::size_t>(preset);
    if (k >= kPresets)
        throw Error::InvalidValue("Unknown enum Quadra::Border::PreSet value: " +
                                  std::to_string(static_cast<int>(preset)));
    return k;
}

}  // namespace

std::string_view Border::definition(PreSet preset) { return kDefinitions[preset_index(preset)]; }

Border::Border(PreSet preset, BorderStyler styler)
    // (Each made from its position, not made empty and then assigned.)
    : chars_([&]<std::size_t... k>(std::index_sequence<k...>) {
          const Positions& p = kPresetPositions[preset_index(preset)];
          return std::array<std::string, 16>{std::string(p.at[k])...};
      }(std::make_index_sequence<16>())),
      widths_(kPresetPositions[preset_index(preset)].widths),
      styler_(std::move(styler)) {
    if (!styler_) styler_ = DEFAULT_STYLER;
}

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
        widths_[k] = static_cast<std::uint8_t>(Styled::width(chars_[k]));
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

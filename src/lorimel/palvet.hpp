#pragma once
// Base16 colour schemes: a palette of 16 colours, base00 to base0F, read
// from the embedded YAML scheme files.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Palvet {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Color {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const Color&) const = default;

    // "#" and six hex digits (any case; extra leading "#" and trailing
    // characters ignored).
    static Color from_hex(std::string_view text);
    // Six lower-case hex digits, no "#".
    std::string hex() const;
    // The colour with its HSL lightness moved by `amount` (clamped).
    static Color shift_lightness(Color color, double amount);
};

struct Theme {
    std::string system;
    std::string name;
    std::string author;
    std::string variant;
    std::optional<std::string> slug;
    std::map<std::string, Color> palette;
    std::optional<std::string> description;

    // "05" and "base05" name the same colour; throws Error
    // "Missing hash key: \"base05\"" when the palette lacks it.
    Color color(std::string_view key) const;
};

// The embedded scheme `name` ("/" + name + ".yaml"); no cache.
Theme theme(std::string_view name);
// base00 to base0F of the embedded scheme `name`, where its file lists them
// plainly (read at build time); nothing otherwise (read `theme`).
std::optional<std::array<Color, 16>> palette(std::string_view name);
// Parses the text of one scheme file.
Theme parse_theme(std::string_view yaml);
// The names of every embedded scheme, sorted.
std::vector<std::string> theme_names();

}  // namespace Palvet

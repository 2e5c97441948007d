#pragma once
// Code themes: a style per token type, read from an embedded XML style file
// or derived from a base16 scheme.
#include <optional>
#include <string>
#include <string_view>
#include <cstdint>
#include <utility>
#include <vector>

#include "lorimel/lexer.hpp"
#include "lorimel/palvet.hpp"

namespace Lorimel {

struct Style {
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> underline;
    std::optional<Palvet::Color> background;
    std::optional<Palvet::Color> border;
    std::optional<Palvet::Color> color;
    bool operator==(const Style&) const = default;
};

class Theme {
public:
    std::string name;
    bool base16 = false;

    // Storing under a type already present replaces the style in place.
    void set(std::string_view type, const Style& style);
    const Style* find(std::string_view type) const;
    bool has(std::string_view type) const { return find(type) != nullptr; }
    const std::vector<std::pair<std::string, Style>>& styles() const { return styles_; }

    // The style a token of `type` is drawn with: its own, else that of its
    // nearest CamelCase prefix, else "Background". Throws Error
    // "Missing hash key: ..." when none of them exists.
    const Style& style_for(std::string_view type) const;

    // Derived from the base16 scheme of that name.
    static Theme from_base16(std::string_view name);
    // Parses an XML style file.
    static Theme from_xml(std::string_view text);
    // The same from a theme's compact form (made from its XML at build
    // time; see scripts/gen/lorimel_compact.py).
    static Theme from_compact(std::string_view compact);

private:
    std::vector<std::pair<std::string, Style>> styles_;
    // The styles found by type: an open-addressed table of indices into
    // `styles_` plus one (0: free), a power of two in size and at most half
    // full, probed by a hash of the type. A theme is made on every start
    // with colour, and a map keeping its own copy of every name in a node
    // of its own cost as much as the rest of making it.
    std::vector<std::uint32_t> index_;
    // The slot of `type`, or the free slot where it belongs (`index_` not
    // empty); `hash`: the type's hash (Util::StableHash), when known.
    std::size_t slot_of(std::string_view type) const;
    std::size_t slot_of(std::string_view type, std::uint64_t hash) const;
    // An index with room for `count` styles (made larger only, once for a
    // theme whose size is known beforehand).
    void make_room(std::size_t count);
    // Stores a style under a type the theme does not have yet (the caller
    // knows it is new): one probe, where set() needs two.
    void add_new(std::string_view type, std::uint64_t hash, const Style& style);
};

// The XML theme of that name (read from its compact form), else the one
// derived from the base16 scheme of that name; throws Error "Error loading
// theme <name>: <reason>".
Theme theme(std::string_view name);

// The code theme names: the embedded XML themes (every file but LICENSE and
// README) and base16 schemes, each by its file name up to the first ".",
// sorted by byte order, each once. The service offers and accepts these.
std::vector<std::string> theme_names();

// A token type's candidates for a style: the type, its shorter CamelCase
// prefixes, then "Background".
std::vector<std::string> style_candidates(std::string_view type);

// The code theme option as given by a user: nothing for an empty value or
// "auto" (any case, blanks around it), meaning "no explicit theme".
std::optional<std::string> explicit_code_theme(std::optional<std::string_view> option);

// The code theme used when none is given, by the terminal's background.
std::string default_code_theme(bool light_background);

}  // namespace Lorimel

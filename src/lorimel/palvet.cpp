/*
 * Reads Base16 colour schemes and converts their colours. parse_theme first tries
 * read_plain_layout, a line-by-line reader for the strict layout of the embedded schemes, and
 * falls back to libyaml when that gives nothing. The YAML path walks mappings with each_pair,
 * which applies "<<" merge keys before a mapping's own keys, and throws Error naming any required
 * field that is missing. Color converts to and from hex text and shifts HSL lightness, and
 * Theme::color accepts keys with or without "base". palette binary-searches a build-time table of
 * byte triples, while theme and theme_names go through the embedded data files.
 */
#include "lorimel/palvet.hpp"

#include <yaml.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "lorimel/embed_data.hpp"
#include "lorimel/embed_store.hpp"

namespace Palvet {

namespace {

std::string escaped(std::string_view s) {
    std::string out = "\"";
    static const char* hex = "0123456789abcdef";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u{";
            if (c >= 16) out += hex[c >> 4];
            out += hex[c & 15];
            out += '}';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Reads up to two hex digits starting at at. "ff8000" at 2 gives "80", which is 128. When at
// equals the size, the piece is empty and fails as an invalid UInt8. A lone final digit is read by
// itself: "ff80f" at 4 gives 15.
std::uint8_t hex_piece(std::string_view rest, std::size_t at) {
    // Checked before substr, which would throw std::out_of_range for a start past the end.
    if (at > rest.size()) throw Error("Index out of bounds");
    std::string_view piece = rest.substr(at, 2);
    unsigned value = 0;
    bool ok = !piece.empty();
    for (char c : piece) {
        int d = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        // A bad digit only sets the flag and the loop runs on; max keeps the arithmetic defined,
        // and the whole piece is reported afterwards.
        if (d < 0) ok = false;
        value = value * 16 + static_cast<unsigned>(std::max(d, 0));
    }
    if (!ok) throw Error("Invalid UInt8: " + escaped(piece));
    return static_cast<std::uint8_t>(value);
}

}  // namespace

Color Color::from_hex(std::string_view text) {
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    Color c;
    c.red = hex_piece(text, 0);
    c.green = hex_piece(text, 2);
    c.blue = hex_piece(text, 4);
    return c;
}

// For example (255, 8, 0) gives "ff0800".
std::string Color::hex() const {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t v : {red, green, blue}) {
        out += digits[v >> 4];
        out += digits[v & 15];
    }
    return out;
}

// Converts RGB to HSL, moves the lightness and converts back. Pure red (255,0,0) gives l = 0.5, s
// = 1, h = 0. With amount 0.25, l2 = 0.75, q = 1 and p = 0.5, so the channels are 255, 127 and
// 127.
Color Color::shift_lightness(Color color, double amount) {
    double r = color.red / 255.0, g = color.green / 255.0, b = color.blue / 255.0;
    double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    double l = (mx + mn) / 2, h = 0, s = 0;
    if (mx != mn) {
        double d = mx - mn;
        s = l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
        if (mx == r)
            h = (g - b) / d + (g < b ? 6 : 0);
        else if (mx == g)
            h = (b - r) / d + 2;
        else
            h = (r - g) / d + 4;
        h /= 6;
    }
    double l2 = std::clamp(l + amount, 0.0, 1.0);
    // A grey has no hue, so all three channels take the new lightness truncated: (128,128,128)
    // shifted by 0.1 gives 0.602 × 255 = 153.5, which becomes 153.
    if (s == 0) {
        auto v = static_cast<std::uint8_t>(l2 * 255);
        return {v, v, v};
    }
    double q = l2 < 0.5 ? l2 * (1 + s) : l2 + s - l2 * s;
    double p = 2 * l2 - q;
    auto channel = [&](double t) {
        if (t < 0) t += 1;
        if (t > 1) t -= 1;
        double v = t < 1.0 / 6 ? p + (q - p) * 6 * t : t < 0.5 ? q : t < 2.0 / 3 ? p + (q - p) * (2.0 / 3 - t) * 6 : p;
        // Clamped to the byte range, then truncated rather than rounded.
        return static_cast<std::uint8_t>(std::clamp(v * 255, 0.0, 255.0));
    };
    // Red samples the hue a third ahead and blue a third behind.
    return {channel(h + 1.0 / 3), channel(h), channel(h - 1.0 / 3)};
}

Color Theme::color(std::string_view key) const {
    // substr on a key shorter than four characters returns the whole key, so "05" becomes
    // "base05". The map lookup is case-sensitive, so "0f" looks up "base0f", not "base0F".
    std::string full = key.substr(0, 4) == "base" ? std::string(key) : "base" + std::string(key);
    auto it = palette.find(full);
    if (it == palette.end()) throw Error("Missing hash key: " + escaped(full));
    return it->second;
}

namespace {

// Owns the libyaml parser and document. The document is deleted only once have_doc is set after a
// successful load, and copying is deleted so the two are never freed twice.
struct Parser {
    yaml_parser_t parser;
    yaml_document_t doc;
    bool have_doc = false;
    Parser() { yaml_parser_initialize(&parser); }
    ~Parser() {
        if (have_doc) yaml_document_delete(&doc);
        yaml_parser_delete(&parser);
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
};

const char* kind(const yaml_node_t* n) {
    switch (n->type) {
        case YAML_SCALAR_NODE:
            return "scalar";
        case YAML_SEQUENCE_NODE:
            return "sequence";
        case YAML_MAPPING_NODE:
            return "mapping";
        default:
            return "empty";
    }
}

// libyaml marks count from zero; the message counts lines and columns from one.
std::string at(const yaml_node_t* n) {
    return " at line " + std::to_string(n->start_mark.line + 1) + ", column " +
           std::to_string(n->start_mark.column + 1);
}

// Uses the stored length, so any embedded NUL bytes are kept.
std::string scalar(const yaml_node_t* n) {
    return std::string(reinterpret_cast<const char*>(n->data.scalar.value), n->data.scalar.length);
}

// Only plain scalars can be null; a quoted "null" stays a string.
bool is_null(const yaml_node_t* n) {
    if (n->type != YAML_SCALAR_NODE || n->data.scalar.style != YAML_PLAIN_SCALAR_STYLE) return false;
    std::string v = scalar(n);
    return v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL";
}

// Per thread and shared by every recursive call. Only a depth-0 call resets it, so the palette
// walk, which starts at depth 1, spends from the same budget as the root walk.
thread_local long merge_budget = 0;

// Calls fn(key node, value node) for every pair, merge keys first so that
// the mapping's own keys win.
template <typename Fn>
void each_pair(yaml_document_t* doc, yaml_node_t* map, Fn&& fn, int depth = 0) {
    // Merge keys over aliases can fan out exponentially; a scheme has a
    // few dozen pairs, so a generous budget stops hostile files early.
    long& budget = merge_budget;
    if (depth == 0) budget = 100000;
    if (depth > 32 || --budget < 0) throw Error("YAML merge keys nest too deeply");
    auto is_merge = [](yaml_node_t* k) {
        return k->type == YAML_SCALAR_NODE && k->data.scalar.style == YAML_PLAIN_SCALAR_STYLE && scalar(k) == "<<";
    };
    // First pass: merge sources only. A mapping value is walked directly and a sequence
    // contributes each of its mapping items; other item types are ignored.
    for (auto* p = map->data.mapping.pairs.start; p < map->data.mapping.pairs.top; ++p) {
        yaml_node_t* k = yaml_document_get_node(doc, p->key);
        yaml_node_t* v = yaml_document_get_node(doc, p->value);
        if (!is_merge(k)) continue;
        if (v->type == YAML_MAPPING_NODE) each_pair(doc, v, fn, depth + 1);
        if (v->type == YAML_SEQUENCE_NODE) {
            for (auto* i = v->data.sequence.items.start; i < v->data.sequence.items.top; ++i) {
                yaml_node_t* m = yaml_document_get_node(doc, *i);
                if (m->type == YAML_MAPPING_NODE) each_pair(doc, m, fn, depth + 1);
            }
        }
    }
    // Second pass: the mapping's own pairs after the merged ones. Own keys win only because fn
    // overwrites: parse_theme assigns fields, and the palette callback assigns by key.
    for (auto* p = map->data.mapping.pairs.start; p < map->data.mapping.pairs.top; ++p) {
        yaml_node_t* k = yaml_document_get_node(doc, p->key);
        yaml_node_t* v = yaml_document_get_node(doc, p->value);
        // A merge key whose value is a scalar is not skipped and reaches fn as an ordinary "<<"
        // key.
        if (is_merge(k) && (v->type == YAML_MAPPING_NODE || v->type == YAML_SEQUENCE_NODE)) continue;
        // Each delivered pair costs one unit of the budget, as each map entered does.
        if (--budget < 0) throw Error("YAML merge keys nest too deeply");
        fn(k, v);
    }
}

// The layout every embedded scheme is written in: one `key: "value"` a
// line, the palette's under "palette:" indented by two spaces, values of
// printable ASCII without quotes or backslashes, each key once, nothing
// else. Such a text is read here as the YAML reader would read it, without
// building its document; any other text (and one missing a field, so that
// the reader says which) is nothing.
std::optional<Theme> read_plain_layout(std::string_view yaml) {
    auto is_key_byte = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    Theme t;
    bool seen[7] = {};  // system, name, author, variant, slug, description, palette
    static constexpr std::string_view kKeys[] = {"system", "name", "author", "variant", "slug", "description"};
    bool in_palette = false;
    while (!yaml.empty()) {
        // A final line without a newline is still read, and a trailing newline leaves nothing
        // more. A blank line in the middle yields an empty key and gives nothing.
        const std::size_t nl = yaml.find('\n');
        std::string_view line = yaml.substr(0, nl);
        yaml.remove_prefix(nl == std::string_view::npos ? yaml.size() : nl + 1);
        // Exactly two spaces mark a palette entry; deeper indentation leaves a space where the key
        // should start, so the text is rejected.
        const bool indented = line.starts_with("  ");
        if (indented) line.remove_prefix(2);
        std::size_t k = 0;
        while (k < line.size() && is_key_byte(line[k])) ++k;
        // Comments, blank lines, "---" and anything else not starting with a key byte send the
        // text to the YAML reader.
        if (k == 0) return std::nullopt;
        const std::string_view key = line.substr(0, k);
        std::string_view rest = line.substr(k);
        if (!indented && key == "palette" && rest == ":") {
            if (seen[6]) return std::nullopt;
            seen[6] = in_palette = true;
            continue;
        }
        // The size check rejects a value made only of `: "`; `: ""` passes and gives an empty
        // value.
        if (!rest.starts_with(": \"") || rest.size() < 4 || rest.back() != '"') return std::nullopt;
        const std::string_view value = rest.substr(3, rest.size() - 4);
        for (const char c : value)
            if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return std::nullopt;
        if (indented) {
            // A palette entry needs a preceding "palette:" header, "#" plus six hex digits and a
            // key not seen before; emplace returns false for a duplicate.
            if (!in_palette || value.size() != 7 || value[0] != '#' ||
                !std::all_of(value.begin() + 1, value.end(), is_hex) ||
                !t.palette.emplace(std::string(key), Color::from_hex(value)).second)
                return std::nullopt;
            continue;
        }
        // Any top-level key closes the palette, so an indented line after it is rejected.
        in_palette = false;
        const auto known = std::find(std::begin(kKeys), std::end(kKeys), key);
        if (known == std::end(kKeys)) return std::nullopt;
        const std::size_t index = static_cast<std::size_t>(known - std::begin(kKeys));
        // Unknown or repeated keys defer to the YAML path, which ignores the former and lets the
        // last of the latter win.
        if (seen[index]) return std::nullopt;
        seen[index] = true;
        std::string text(value);
        switch (index) {
            case 0: t.system = std::move(text); break;
            case 1: t.name = std::move(text); break;
            case 2: t.author = std::move(text); break;
            case 3: t.variant = std::move(text); break;
            case 4: t.slug = std::move(text); break;
            default: t.description = std::move(text); break;
        }
    }
    // slug and description may be absent. Missing required fields, or a palette header with no
    // entries, give nothing, so the YAML path raises the error naming the field.
    if (!seen[0] || !seen[1] || !seen[2] || !seen[3] || t.palette.empty()) return std::nullopt;
    return t;
}

}  // namespace

Theme parse_theme(std::string_view yaml) {
    // Fast path for the embedded layout; any other text is fully parsed below.
    if (auto plain = read_plain_layout(yaml)) return std::move(*plain);
    Parser p;
    // The length is passed explicitly, so the view need not end in a NUL.
    yaml_parser_set_input_string(&p.parser, reinterpret_cast<const unsigned char*>(yaml.data()), yaml.size());
    // Only the first document of the stream is loaded. The error joins libyaml's context and
    // problem with its one-based position.
    if (!yaml_parser_load(&p.parser, &p.doc)) {
        std::string msg = p.parser.problem ? p.parser.problem : "YAML parse error";
        if (p.parser.context) msg = std::string(p.parser.context) + " " + msg;
        throw Error(msg + " at line " + std::to_string(p.parser.problem_mark.line + 1) + ", column " +
                    std::to_string(p.parser.problem_mark.column + 1));
    }
    // Set only after a successful load, so the destructor never deletes an unloaded document.
    p.have_doc = true;
    Theme t;
    // slug and description are optional and not tracked.
    bool seen[5] = {};  // system, name, author, variant, palette
    yaml_node_t* root = yaml_document_get_root_node(&p.doc);
    // An empty stream (no root) or a plain null root skips the walk and fails below on the missing
    // "system".
    if (root && !(root->type == YAML_SCALAR_NODE && is_null(root))) {
        if (root->type != YAML_MAPPING_NODE) throw Error(std::string("Expected mapping, not ") + kind(root) + at(root));
        each_pair(&p.doc, root, [&](yaml_node_t* k, yaml_node_t* v) {
            if (k->type != YAML_SCALAR_NODE) throw Error("Expected scalar as key for mapping" + at(k));
            std::string key = scalar(k);
            auto string_field = [&]() {
                if (v->type != YAML_SCALAR_NODE) throw Error(std::string("Expected String, not ") + kind(v) + at(v));
                return scalar(v);
            };
            if (key == "system") {
                t.system = string_field();
                seen[0] = true;
            } else if (key == "name") {
                t.name = string_field();
                seen[1] = true;
            } else if (key == "author") {
                t.author = string_field();
                seen[2] = true;
            } else if (key == "variant") {
                t.variant = string_field();
                seen[3] = true;
            } else if (key == "slug") {
                if (is_null(v))
                    t.slug.reset();
                else
                    t.slug = string_field();
            } else if (key == "description") {
                if (is_null(v))
                    t.description.reset();
                else
                    t.description = string_field();
            } else if (key == "palette") {
                if (v->type != YAML_MAPPING_NODE) throw Error(std::string("Expected mapping, not ") + kind(v) + at(v));
                // Cleared so that a later "palette" key, such as the mapping's own after a merged
                // one, replaces the whole palette instead of adding to it.
                t.palette.clear();
                each_pair(
                    &p.doc, v,
                    [&](yaml_node_t* pk, yaml_node_t* pv) {
                        if (pk->type != YAML_SCALAR_NODE) throw Error("Expected scalar as key for mapping" + at(pk));
                        if (pv->type != YAML_SCALAR_NODE)
                            throw Error(std::string("Cast from ") + kind(pv) + " to String failed" + at(pv));
                        // A colour value that is not valid hex throws Error from from_hex.
                        t.palette[scalar(pk)] = Color::from_hex(scalar(pv));
                    },
                    1);
                seen[4] = true;
            }
        });
    }
    static const char* names[] = {"system", "name", "author", "variant", "palette"};
    for (int i = 0; i < 5; ++i) {
        if (!seen[i]) {
            std::string where = root ? at(root) : " at line 1, column 1";
            throw Error(std::string("Missing YAML attribute: ") + names[i] + where);
        }
    }
    return t;
}

Theme theme(std::string_view name) {
    // For example "ocean" reads "/ocean.yaml".
    std::string path = "/" + std::string(name) + ".yaml";
    return parse_theme(DataFiles::read(path));
}

std::optional<std::array<Color, 16>> palette(std::string_view name) {
    namespace G = EmbedStore::Generated;
    const G::PaletteEntry* end = G::base16_palettes + G::base16_palettes_count;
    auto name_of = [](const G::PaletteEntry& e) { return std::string_view(G::base16_palettes_bytes + e.name_at, e.name_size); };
    // lower_bound needs the generated entries sorted by name bytes.
    const G::PaletteEntry* it = std::lower_bound(G::base16_palettes, end, name,
                                                 [&](const G::PaletteEntry& e, std::string_view n) { return name_of(e) < n; });
    if (it == end || name_of(*it) != name) return std::nullopt;
    std::array<Color, 16> colours;
    // colours_at is an offset into the shared byte blob, where each colour takes three bytes in
    // red, green, blue order, 48 bytes in all; colour i starts at byte 3 × i.
    const auto* bytes = reinterpret_cast<const unsigned char*>(G::base16_palettes_bytes + it->colours_at);
    for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = Color{bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]};
    return colours;
}

std::vector<std::string> theme_names() {
    // Only embedded files whose names end in ".yaml" are listed.
    return EmbedStore::file_names(DataFiles::set(), [](std::string_view file) { return file.ends_with(".yaml"); });
}

}  // namespace Palvet

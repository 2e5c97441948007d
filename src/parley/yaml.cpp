/*
 * Converts between YAML text and the configuration's typed values using libyaml. Reading walks the
 * parser's event stream up to the end of the first document. It builds shared Node trees on an
 * explicit stack of open collections and types plain scalars through resolve_plain. Anchors are
 * recorded by name so that aliases share the anchored node, and nesting depth and alias-expanded
 * weight limits bound the work. Writing feeds the emitter a fixed event order (stream, document,
 * mapping, key/value pairs, then the matching ends) into a string buffer, and double-quotes any
 * string that resolve_plain would not read back as a string.
 */
#include "parley/yaml.hpp"

#include <yaml.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include "util/regex.hpp"
#include "util/utf8.hpp"

namespace Parley::Yaml {

namespace {

// ---- plain scalar resolution -------------------------------------------------

// Fixed word lists, read in place: a tree set of each, built before main,
// cost every start of every program more than all the look-ups in them.
using namespace std::string_view_literals;
// The empty string is listed as null, so an empty plain scalar resolves to the default Null node.
constexpr std::array kNull = {""sv, "~"sv, "null"sv, "Null"sv, "NULL"sv};
constexpr std::array kTrue = {"true"sv, "True"sv, "TRUE"sv, "yes"sv, "Yes"sv, "YES"sv, "on"sv, "On"sv, "ON"sv};
constexpr std::array kFalse = {"false"sv, "False"sv, "FALSE"sv, "no"sv, "No"sv, "NO"sv, "off"sv, "Off"sv, "OFF"sv};
constexpr std::array kPosInf = {".inf"sv, ".Inf"sv, ".INF"sv, "+.inf"sv, "+.Inf"sv, "+.INF"sv};
constexpr std::array kNegInf = {"-.inf"sv, "-.Inf"sv, "-.INF"sv};
constexpr std::array kNan = {".nan"sv, ".NaN"sv, ".NAN"sv};

// Linear search; each list holds at most nine words.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view text) {
    return std::find(words.begin(), words.end(), text) != words.end();
}

// Underscores act as digit separators and are dropped wherever they appear before a number is
// parsed.
std::string without_underscores(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != '_') out += c;
    return out;
}

// Parses the digits of an integer literal (sign handled here) in `base`.
bool integer_value(std::string_view text, std::size_t prefix, int base, std::int64_t& out) {
    bool negative = false;
    std::size_t i = 0;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        i = 1;
    }
    // `prefix` counts the base marker after the sign: 2 for 0b, 0x and 0o, 1 for leading-zero
    // octal, and 0 for decimal. Example: "-0x1_F" sets i to 1 and gives the digits "1F".
    std::string digits = without_underscores(text.substr(i + prefix));
    // A bare marker such as "0x_" passes the pattern but leaves no digits, so parsing fails and
    // the caller types the text as a string.
    if (digits.empty()) return false;
    // Parse the magnitude unsigned so that the most negative value fits.
    std::uint64_t magnitude = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    // from_chars fails on a magnitude above 2^64-1 and must consume every digit; a partial read is
    // rejected.
    if (res.ec != std::errc{} || res.ptr != digits.data() + digits.size()) return false;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        // The negative range reaches one past the positive one. A magnitude of 9223372036854775808
        // maps straight to the int64 minimum, because negating it as an int64 would overflow.
        if (magnitude > max + 1) return false;
        out = magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    } else {
        if (magnitude > max) return false;
        out = static_cast<std::int64_t>(magnitude);
    }
    return true;
}

bool float_value(std::string_view text, double& out) {
    std::string s = without_underscores(text);
    // from_chars does not accept a leading '+', so it is skipped here; a leading '-' is parsed by
    // from_chars itself.
    std::size_t start = !s.empty() && s[0] == '+' ? 1 : 0;
    auto res = std::from_chars(s.data() + start, s.data() + s.size(), out);
    // Example: "1_000.5e3" loses its underscores and parses "1000.5e3" to 1000500.0.
    return res.ec == std::errc{} && res.ptr == s.data() + s.size();
}

}  // namespace

Node resolve_plain(std::string_view text) {
    static const Util::Regex bin(R"(^[-+]?0b[01_]+$)", Util::kNoJit);
    // A leading-zero form such as "017" matches this pattern (octal 15) and never matches dec,
    // which allows a lone 0 only.
    static const Util::Regex oct(R"(^[-+]?0[0-7_]+$)", Util::kNoJit);
    static const Util::Regex oct_o(R"(^[-+]?0o[0-7_]+$)", Util::kNoJit);
    static const Util::Regex dec(R"(^[-+]?(?:0|[1-9][0-9_]*)$)", Util::kNoJit);
    static const Util::Regex hex(R"(^[-+]?0x[0-9a-fA-F_]+$)", Util::kNoJit);
    static const Util::Regex flt(R"(^[-+]?(?:\.[0-9]+|[0-9][0-9_]*(?:\.[0-9_]*)?)(?:[eE][-+]?[0-9]+)?$)",
                                 Util::kNoJit);
    static const Util::Regex timestamp(
        R"(^[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}(?:(?:[Tt]|[ \t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(?:\.[0-9]*)?)"
        R"((?:[ \t]*(?:Z|[-+][0-9]{1,2}(?::[0-9]{2})?))?)?$)",
        Util::kNoJit);

    Node node;
    // Every kind keeps the text as written; text_form writes that text back for strings and
    // timestamps.
    node.text = std::string(text);
    if (one_of(kNull, text)) return node;
    if (one_of(kTrue, text) || one_of(kFalse, text)) {
        node.kind = Node::Kind::Bool;
        node.boolean = one_of(kTrue, text);
        return node;
    }
    auto as_int = [&](std::size_t prefix, int base) {
        // Writes straight into node.integer. On failure node.kind stays Null, and each caller
        // below then sets it to String.
        if (!integer_value(text, prefix, base, node.integer)) return false;
        node.kind = Node::Kind::Int;
        return true;
    };
    if (text.size() < 64) {  // longer texts are never numbers that fit
        // Text that matches an integer pattern but falls outside the int64 range becomes a string,
        // not a float. For example, "0x1_0000_0000_0000_0000" stays text.
        if (bin.full_match(text)) return as_int(2, 2) ? node : (node.kind = Node::Kind::String, node);
        if (hex.full_match(text)) return as_int(2, 16) ? node : (node.kind = Node::Kind::String, node);
        if (oct_o.full_match(text)) return as_int(2, 8) ? node : (node.kind = Node::Kind::String, node);
        if (oct.full_match(text)) return as_int(1, 8) ? node : (node.kind = Node::Kind::String, node);
        if (dec.full_match(text)) return as_int(0, 10) ? node : (node.kind = Node::Kind::String, node);
    }
    // Infinity and NaN words are tested before the float pattern, which does not match them.
    if (one_of(kPosInf, text) || one_of(kNegInf, text) || one_of(kNan, text)) {
        node.kind = Node::Kind::Float;
        node.number = one_of(kNan, text)      ? std::numeric_limits<double>::quiet_NaN()
                      : one_of(kNegInf, text) ? -std::numeric_limits<double>::infinity()
                                              : std::numeric_limits<double>::infinity();
        return node;
    }
    // Digit-only text, such as 64 or more digits that skip the integer tests, also fits the float
    // pattern. Requiring '.', 'e' or 'E' leaves such text a string.
    if (text.find_first_of(".eE") != std::string_view::npos && flt.full_match(text) && float_value(text, node.number)) {
        node.kind = Node::Kind::Float;
        return node;
    }
    // Only the shape of the date and time is checked, with no range checks on the fields; the node
    // keeps just the text.
    if (timestamp.full_match(text)) {
        node.kind = Node::Kind::Timestamp;
        return node;
    }
    node.kind = Node::Kind::String;
    return node;
}

// The writer uses this to decide on quoting: text such as "yes", "012" or "1.5" would read back
// typed, so it has to be quoted.
bool reads_as_string(std::string_view text) { return resolve_plain(text).kind == Node::Kind::String; }

namespace {

// An aliased node is written out in full at each place it appears. For loaded trees the recursion
// depth stays within kMaxDepth.
void append_text_form(std::string& out, const Node& node) {
    switch (node.kind) {
        case Node::Kind::Null:
            return;
        case Node::Kind::Bool:
            out += node.boolean ? "true" : "false";
            return;
        case Node::Kind::Int:
            // Integers come out in decimal whatever base they were written in, so "0x1F" gives
            // "31".
            out += std::to_string(node.integer);
            return;
        case Node::Kind::Float:
            out += double_text(node.number);
            return;
        case Node::Kind::String:
        case Node::Kind::Timestamp:
            // Strings are neither quoted nor escaped, so a string "[a, b]" and a two-item sequence
            // give the same text.
            out += node.text;
            return;
        case Node::Kind::Sequence:
            out += '[';
            for (std::size_t i = 0; i < node.items.size(); ++i) {
                if (i) out += ", ";
                append_text_form(out, *node.items[i]);
            }
            out += ']';
            return;
        case Node::Kind::Mapping:
            out += '{';
            for (std::size_t i = 0; i < node.entries.size(); ++i) {
                if (i) out += ", ";
                append_text_form(out, *node.entries[i].first);
                out += ": ";
                append_text_form(out, *node.entries[i].second);
            }
            out += '}';
            return;
    }
}

// ---- reading -------------------------------------------------------------------

struct Parser {
    // The C parser state is released once, in the destructor; copying is disabled so that it is
    // never released twice.
    yaml_parser_t parser;
    Parser() {
        if (!yaml_parser_initialize(&parser)) throw Error("cannot start the YAML reader");
    }
    ~Parser() { yaml_parser_delete(&parser); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
};

// `live` is set only after yaml_parser_parse succeeds, so an event that was never filled is never
// deleted.
struct Event {
    yaml_event_t event{};
    bool live = false;
    ~Event() { reset(); }
    void reset() {
        if (live) yaml_event_delete(&event);
        live = false;
    }
};

std::string position(const yaml_mark_t& mark) {
    // libyaml marks count from zero; these messages count from one.
    return "line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
}

std::string parser_message(const yaml_parser_t& p) {
    if (p.error == YAML_MEMORY_ERROR) return "out of memory while reading YAML";
    std::string msg = p.problem ? p.problem : "malformed YAML";
    // Reader errors, such as bad input encoding, carry a byte offset instead of a line and column.
    if (p.error == YAML_READER_ERROR) {
        msg += " at byte " + std::to_string(p.problem_offset);
        return msg;
    }
    msg += " at " + position(p.problem_mark);
    if (p.context) msg += std::string(", ") + p.context + " at " + position(p.context_mark);
    return msg;
}

std::string_view tag_of(const yaml_char_t* tag) {
    // An untagged node has a null tag, which becomes an empty view.
    return tag ? std::string_view(reinterpret_cast<const char*>(tag)) : std::string_view{};
}

NodePtr scalar_node(const yaml_event_t& e) {
    std::string_view value(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
    std::string_view tag = tag_of(e.data.scalar.tag);
    bool plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
    // An explicit !!str tag or the non-specific "!" tag forces a string. Any other core-schema tag
    // sends even a quoted scalar through resolve_plain, which then decides the type on its own, so
    // !!int on "abc" still gives a string.
    if (tag == "tag:yaml.org,2002:str" || tag == "!")
        plain = false;
    else if (tag.substr(0, 18) == "tag:yaml.org,2002:")
        plain = true;
    auto node = std::make_shared<Node>();
    if (plain) {
        *node = resolve_plain(value);
    } else {
        node->kind = Node::Kind::String;
        node->text = std::string(value);
    }
    return node;
}

// The anchor is registered only when the collection closes. An alias inside the collection to its
// own anchor therefore finds nothing, or finds an earlier node with the same name.
struct Open {
    std::shared_ptr<Node> node;
    std::string anchor;
};

}  // namespace

std::string text_form(const Node& node) {
    std::string out;
    append_text_form(out, node);
    return out;
}

NodePtr load_first_document(std::string_view text) {
    Parser p;
    yaml_parser_set_input_string(&p.parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // A later anchor with the same name replaces the earlier one, so an alias takes the most
    // recent definition.
    std::map<std::string, NodePtr> anchors;
    std::vector<Open> stack;
    NodePtr root;

    // Adds a finished node to the innermost open collection or, when none is open, makes it the
    // root. Weights add up as each finished collection is attached to its parent, so a node shared
    // through aliases counts once per use, and the limit is checked on every attach.
    auto attach = [&](const NodePtr& node) {
        if (stack.empty()) {
            root = node;
            return;
        }
        Node& parent = *stack.back().node;
        // Example: an anchored sequence of 1000 scalars has weight 1001, and every alias to it
        // adds 1001 to its parent. Fewer than a thousand such aliases therefore exceed kMaxWeight.
        parent.weight += node->weight;
        if (parent.weight > kMaxWeight) throw Error("the document has too many nodes (aliases counted in full)");
        // A mapping's children arrive here in key, value order.
        parent.items.push_back(node);  // a mapping's keys and values are paired at its end
    };
    auto remember = [&](const yaml_char_t* anchor, const NodePtr& node) {
        if (anchor) anchors[reinterpret_cast<const char*>(anchor)] = node;
    };

    while (true) {
        // A fresh Event on each pass is freed at the end of the pass, including when an exception
        // is thrown.
        Event ev;
        if (!yaml_parser_parse(&p.parser, &ev.event)) throw Error(parser_message(p.parser));
        ev.live = true;
        const yaml_event_t& e = ev.event;
        switch (e.type) {
            case YAML_STREAM_END_EVENT:
                // Reaching the stream end before any document end means the stream holds no
                // document, so a null node is returned.
                return std::make_shared<Node>();
            case YAML_DOCUMENT_END_EVENT:
                // Returns at the first document end, so any later documents are never parsed or
                // checked.
                return root ? root : std::make_shared<Node>();
            case YAML_SCALAR_EVENT: {
                NodePtr node = scalar_node(e);
                remember(e.data.scalar.anchor, node);
                attach(node);
                break;
            }
            case YAML_ALIAS_EVENT: {
                auto it = anchors.find(reinterpret_cast<const char*>(e.data.alias.anchor));
                if (it == anchors.end())
                    throw Error(std::string("found undefined alias ") +
                                reinterpret_cast<const char*>(e.data.alias.anchor) + " at " + position(e.start_mark));
                // The anchored node itself is shared; no copy is made.
                attach(it->second);
                break;
            }
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: {
                // Depth counts the open collections, so the 257th nested one is rejected.
                if (stack.size() >= kMaxDepth)
                    throw Error("the document nests too deeply at " + position(e.start_mark));
                auto node = std::make_shared<Node>();
                const yaml_char_t* anchor;
                if (e.type == YAML_SEQUENCE_START_EVENT) {
                    node->kind = Node::Kind::Sequence;
                    anchor = e.data.sequence_start.anchor;
                } else {
                    node->kind = Node::Kind::Mapping;
                    anchor = e.data.mapping_start.anchor;
                }
                // A missing anchor is stored as empty, which the end event reads as having no
                // anchor.
                stack.push_back({node, anchor ? reinterpret_cast<const char*>(anchor) : ""});
                break;
            }
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT: {
                Open open = std::move(stack.back());
                stack.pop_back();
                if (open.node->kind == Node::Kind::Mapping) {
                    auto& items = open.node->items;
                    // Pairs items 0 and 1, then 2 and 3, and so on; a lone trailing item is
                    // dropped.
                    for (std::size_t i = 0; i + 1 < items.size(); i += 2)
                        open.node->entries.emplace_back(items[i], items[i + 1]);
                    // Clearing items leaves a mapping with its children only in entries.
                    items.clear();
                }
                if (!open.anchor.empty()) anchors[open.anchor] = open.node;
                attach(open.node);
                break;
            }
            default:
                break;
        }
    }
}

// ---- writing -------------------------------------------------------------------

namespace {

struct Emitter {
    // Output is collected in `out` through the write callback. Unicode mode lets non-ASCII
    // characters be written as they are instead of as escapes.
    yaml_emitter_t emitter;
    std::string out;
    Emitter() {
        if (!yaml_emitter_initialize(&emitter)) throw Error("cannot start the YAML writer");
        yaml_emitter_set_output(&emitter, &Emitter::write, this);
        yaml_emitter_set_unicode(&emitter, 1);
    }
    ~Emitter() { yaml_emitter_delete(&emitter); }
    Emitter(const Emitter&) = delete;
    Emitter& operator=(const Emitter&) = delete;

    static int write(void* data, unsigned char* buffer, size_t size) {
        static_cast<Emitter*>(data)->out.append(reinterpret_cast<const char*>(buffer), size);
        // Returning 1 reports success to libyaml; appending to the string never reports a failure.
        return 1;
    }
    // `initialized` is the result of the matching yaml_*_event_initialize call. A zero means the
    // event was never filled and must not reach the emitter.
    void emit(yaml_event_t& event, int initialized) {
        if (!initialized) throw Error("the YAML writer rejected an event");
        if (!yaml_emitter_emit(&emitter, &event))
            throw Error(emitter.problem ? emitter.problem : "the YAML writer failed");
    }
    void scalar(const std::string& text, yaml_scalar_style_t style) {
        // Both implicit flags are set, so no tag is written with the scalar.
        yaml_event_t e;
        emit(e, yaml_scalar_event_initialize(&e, nullptr, nullptr,
                                             reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data())),
                                             static_cast<int>(text.size()), 1, 1, style));
    }
    void string(const std::string& raw) {
        std::string text = Util::Utf8::sanitize(raw);
        // The quoting test runs on the sanitized text, which is the text actually written. An
        // empty string reads back as null, so it is written as "".
        scalar(text, reads_as_string(text) ? YAML_ANY_SCALAR_STYLE : YAML_DOUBLE_QUOTED_SCALAR_STYLE);
    }
    void value(const Value& v) {
        if (auto* b = std::get_if<bool>(&v))
            scalar(*b ? "true" : "false", YAML_ANY_SCALAR_STYLE);
        else if (auto* i = std::get_if<std::int32_t>(&v))
            scalar(std::to_string(*i), YAML_ANY_SCALAR_STYLE);
        else if (auto* l = std::get_if<std::int64_t>(&v))
            scalar(std::to_string(*l), YAML_ANY_SCALAR_STYLE);
        else if (auto* d = std::get_if<double>(&v))
            scalar(double_text(*d), YAML_ANY_SCALAR_STYLE);
        else if (auto* s = std::get_if<std::string>(&v))
            string(*s);
        else if (auto* list = std::get_if<StringList>(&v)) {
            yaml_event_t e;
            // A string list becomes a sequence, and each item is quoted by the same rule as a lone
            // string.
            emit(e, yaml_sequence_start_event_initialize(&e, nullptr, nullptr, 1, YAML_ANY_SEQUENCE_STYLE));
            for (auto& item : *list) string(item);
            emit(e, yaml_sequence_end_event_initialize(&e));
        } else {
            scalar("", YAML_ANY_SCALAR_STYLE);  // none never reaches the dump
        }
    }
};

}  // namespace

// Keys also go through string(), so a key like "on" or "123" is quoted and reads back as a string
// key.
std::string dump_mapping(const ValueMap& entries) {
    Emitter w;
    yaml_event_t e;
    w.emit(e, yaml_stream_start_event_initialize(&e, YAML_UTF8_ENCODING));
    // The trailing 0 makes the document start explicit, which writes the leading "---".
    w.emit(e, yaml_document_start_event_initialize(&e, nullptr, nullptr, nullptr, 0));
    w.emit(e, yaml_mapping_start_event_initialize(&e, nullptr, nullptr, 1, YAML_ANY_MAPPING_STYLE));
    for (auto& [key, value] : entries) {
        w.string(key);
        w.value(value);
    }
    w.emit(e, yaml_mapping_end_event_initialize(&e));
    // The 1 makes the document end implicit, so no "..." is written.
    w.emit(e, yaml_document_end_event_initialize(&e, 1));
    w.emit(e, yaml_stream_end_event_initialize(&e));
    // Flushing pushes any buffered output through the write callback before `out` is returned.
    if (!yaml_emitter_flush(&w.emitter)) throw Error(w.emitter.problem ? w.emitter.problem : "the YAML writer failed");
    return w.out;
}

}  // namespace Parley::Yaml

// Typing of plain YAML scalars (shared by the reader and the dump's quoting).
#include <gtest/gtest.h>

#include "parley/yaml.hpp"

using Parley::Yaml::Node;
using Parley::Yaml::resolve_plain;

namespace {

// Strings and timestamps are reduced to their kind alone, so the table checks typing, not text;
// any other kind shows as "?".
std::string typed(const char* text) {
    Node n = resolve_plain(text);
    switch (n.kind) {
        case Node::Kind::Null:
            return "null";
        case Node::Kind::Bool:
            return n.boolean ? "bool:true" : "bool:false";
        case Node::Kind::Int:
            return "int:" + std::to_string(n.integer);
        case Node::Kind::Float:
            // Floats go through double_text, which gives forms such as "-2.0", ".inf" and ".nan".
            return "float:" + Parley::double_text(n.number);
        case Node::Kind::String:
            return "str";
        case Node::Kind::Timestamp:
            return "timestamp";
        default:
            return "?";
    }
}

}  // namespace

// Null and bool words count only in all-lower, Title and all-upper case; mixed case such as "nULL"
// or "yEs" stays a string. Integers accept underscores and the prefixes 0x, 0o and 0b, and a
// leading 0 means octal, so "017" gives 15. "08", a bare "0x" and a value one past the 64-bit
// maximum are strings. A date needs its day to be a timestamp.
TEST(YamlScalars, CoreSchemaTyping) {
    struct Case {
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {"", "null"},
        {"~", "null"},
        {"null", "null"},
        {"Null", "null"},
        {"NULL", "null"},
        {"nULL", "str"},
        {"yes", "bool:true"},
        {"Yes", "bool:true"},
        {"YES", "bool:true"},
        {"on", "bool:true"},
        {"True", "bool:true"},
        {"no", "bool:false"},
        {"OFF", "bool:false"},
        {"FALSE", "bool:false"},
        {"yEs", "str"},
        {"y", "str"},
        {"80", "int:80"},
        {"-3", "int:-3"},
        {"+7", "int:7"},
        {"0", "int:0"},
        {"1_000", "int:1000"},
        {"0x1F", "int:31"},
        {"017", "int:15"},
        {"0o17", "int:15"},
        {"0b101", "int:5"},
        {"9223372036854775807", "int:9223372036854775807"},
        {"-9223372036854775808", "int:-9223372036854775808"},
        {"9223372036854775808", "str"},
        {"08", "str"},
        {"0x", "str"},
        {"1.5", "float:1.5"},
        {".5", "float:0.5"},
        {"-2.", "float:-2.0"},
        {"1e3", "float:1000.0"},
        {".inf", "float:.inf"},
        {"-.Inf", "float:-.inf"},
        {"+.INF", "float:.inf"},
        {".NaN", "float:.nan"},
        {".", "str"},
        {"1.5.2", "str"},
        {"2024-05-01", "timestamp"},
        {"2024-05-01 10:20:30", "timestamp"},
        {"2024-05-01T10:20:30Z", "timestamp"},
        {"2024-05", "str"},
        {"monokai", "str"},
        {"café", "str"},
    };
    for (const auto& c : cases) EXPECT_EQ(typed(c.text), c.want) << c.text;
}

// Quoting or a !!str tag keeps "80", "yes" and "~" as strings, while !!int types "12" as an
// integer.
TEST(YamlScalars, QuotedAndTaggedScalars) {
    auto doc = Parley::Yaml::load_first_document("a: '80'\nb: !!str yes\nc: \"~\"\nd: !!int 12\ne: |\n  x\n");
    ASSERT_EQ(doc->kind, Node::Kind::Mapping);
    std::vector<Node::Kind> kinds;
    for (auto& [k, v] : doc->entries) kinds.push_back(v->kind);
    EXPECT_EQ(kinds, (std::vector<Node::Kind>{Node::Kind::String, Node::Kind::String, Node::Kind::String,
                                              Node::Kind::Int, Node::Kind::String}));
    // The literal block scalar keeps its final line feed.
    EXPECT_EQ(doc->entries[4].second->text, "x\n");
}

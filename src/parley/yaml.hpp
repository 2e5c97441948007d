#pragma once
// The YAML side of the configuration: reading the first document of a
// configuration file into typed nodes, and writing the --print-config dump.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parley/value.hpp"

namespace Parley::Yaml {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Node;
using NodePtr = std::shared_ptr<const Node>;

struct Node {
    enum class Kind { Null, Bool, Int, Float, String, Timestamp, Sequence, Mapping };
    Kind kind = Kind::Null;
    std::string text;  // scalars: the text as written (for strings, the string)
    bool boolean = false;
    std::int64_t integer = 0;
    double number = 0;
    std::vector<NodePtr> items;                        // sequences
    std::vector<std::pair<NodePtr, NodePtr>> entries;  // mappings, in file order
    std::size_t weight = 1;                            // node count with aliases expanded
};

// Limits that keep a hostile file from exhausting memory or the stack.
inline constexpr std::size_t kMaxDepth = 256;
inline constexpr std::size_t kMaxWeight = 1'000'000;

// The first document of a YAML stream (a null node when there is none).
// Plain scalars are typed by the core schema (resolve_plain); quoted and
// block scalars are strings. Throws Yaml::Error with the reader's
// description of the problem and its position.
NodePtr load_first_document(std::string_view text);

// Types a plain scalar: null, booleans (true/yes/on, false/no/off in their
// three letter cases), 64-bit integers (decimal, 0x, 0o, leading-0 octal,
// 0b), floats (with .inf/.nan), timestamps; anything else is a string.
Node resolve_plain(std::string_view text);
// Whether a plain scalar with this text reads back as a string.
bool reads_as_string(std::string_view text);

// A readable one-line text of any node: scalars as written (null is empty),
// sequences "[a, b]", mappings "{k: v}".
std::string text_form(const Node& node);

// Writes one YAML document ("---" first, no "...") holding a mapping of the
// entries, in order. Strings that would read back as something else are
// double-quoted; invalid UTF-8 is replaced so the writer never rejects it.
std::string dump_mapping(const ValueMap& entries);

}  // namespace Parley::Yaml

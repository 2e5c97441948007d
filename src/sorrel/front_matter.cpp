#include "sorrel/front_matter.hpp"

namespace Sorrel {

namespace {

// The line without its line end and trailing blanks.
std::string_view trimmed_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    return line;
}

bool is_key_line(std::string_view line) {
    std::size_t i = 0;
    auto key_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.' || c == ' ';
    };
    if (line.empty() || line[0] == ' ' || line[0] == '-' || line[0] == '.') return false;
    while (i < line.size() && key_char(line[i])) ++i;
    if (i == 0 || i >= line.size() || line[i] != ':') return false;
    return i + 1 == line.size() || line[i + 1] == ' ' || line[i + 1] == '\t';
}

// A line that would start a Markdown block reaching past the header, or a
// definition the rest of the document could use.
bool reaches_out(std::string_view line) {
    const std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string_view::npos) return false;
    const std::string_view rest = line.substr(at);
    return rest.starts_with("```") || rest.starts_with("~~~") || rest[0] == '<' || rest[0] == '[';
}

}  // namespace

FrontMatter front_matter(std::string_view source) {
    std::size_t nl = source.find('\n');
    if (nl == std::string_view::npos || trimmed_end(source.substr(0, nl)) != "---") return {};
    const std::size_t yaml_begin = nl + 1;
    bool keyed = false;
    for (std::size_t at = yaml_begin; at < source.size();) {
        nl = source.find('\n', at);
        const std::size_t end = nl == std::string_view::npos ? source.size() : nl + 1;
        const std::string_view line = trimmed_end(source.substr(at, end - at));
        if (line == "---") {
            if (!keyed) return {};
            return {source.substr(yaml_begin, at - yaml_begin), end};
        }
        if (reaches_out(line)) return {};
        if (!keyed && !line.empty() && line[0] != '#') {
            if (!is_key_line(line)) return {};
            keyed = true;
        }
        at = end;
    }
    return {};
}

std::optional<std::string> front_matter_as_code(std::string_view source) {
    const FrontMatter header = front_matter(source);
    if (!header.length) return std::nullopt;
    // No line of a header opens a fence (front_matter refuses one), so the
    // block ends where the header did.
    std::string out;
    out.reserve(source.size() + 16);
    out += "```yaml\n";
    out += header.yaml;
    out += "```\n\n";
    out += source.substr(header.length);
    return out;
}

}  // namespace Sorrel

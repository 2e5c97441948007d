#include <sorrel/entities.hpp>

#include <string_view>
#include <unordered_map>

namespace Sorrel {
namespace {

struct Entry {
    std::string_view name;
    std::string_view value;
};

constexpr Entry kEntities[] = {
#include "html_entities.inc"
};

const std::unordered_map<std::string_view, std::string_view>& table() {
    static const std::unordered_map<std::string_view, std::string_view> map = [] {
        std::unordered_map<std::string_view, std::string_view> m;
        m.reserve(std::size(kEntities));
        for (const Entry& e : kEntities) m.emplace(e.name, e.value);
        return m;
    }();
    return map;
}

}  // namespace

std::optional<std::string_view> lookup_entity(std::string_view name) {
    const auto& t = table();
    auto it = t.find(name);
    if (it == t.end()) return std::nullopt;
    return it->second;
}

std::size_t entity_count() { return std::size(kEntities); }

}  // namespace Sorrel

#pragma once
// Named HTML character references (2,125 names, each written with ";").
#include <optional>
#include <string_view>

namespace Sorrel {

// The text a reference name stands for (name without "&" and ";", compared
// exactly); nothing when the name is unknown.
std::optional<std::string_view> lookup_entity(std::string_view name);
// Number of names in the table.
std::size_t entity_count();

}  // namespace Sorrel

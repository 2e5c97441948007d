#include <sorrel/entities.hpp>
#include <sorrel/packed_names.hpp>

namespace Sorrel {
namespace {

#include "html_entities.inc"

// Looked up by halving the sorted names: no map is built at the first
// reference of a run.
constexpr PackedNames kEntities(kEntityBytes, kEntityEntries, kEntityCount);

}  // namespace

std::optional<std::string_view> lookup_entity(std::string_view name) { return kEntities.find(name); }

std::size_t entity_count() { return kEntities.size(); }

}  // namespace Sorrel

// Alias lookups over the back end's in-memory alias table; they need no
// environment. resolve and get_alias_group compress paths but mark nothing
// changed: the shortened links are an optimisation, not a change worth a
// write.
#include "store/store.h"

#include "model/aliases/alias_lookup.h"
#include "model/text/normalize.h"

namespace quorix {

std::string Store::resolve(std::string_view entity_id) {
  return with_backend(
      [&](auto& backend) { return backend.find_alias_root(normalize_entity_id(entity_id)); });
}

std::string Store::resolve_readonly(std::string_view entity_id) const {
  return with_backend(
      [&](const auto& backend) { return alias_root_of(backend.alias_table(), entity_id); });
}

std::unordered_set<std::string> Store::get_alias_group(std::string_view entity_id) {
  return with_backend(
      [&](auto& backend) { return backend.alias_group(normalize_entity_id(entity_id)); });
}

std::unordered_set<std::string> Store::get_alias_group_readonly(std::string_view entity_id) const {
  return with_backend([&](const auto& backend) {
    return backend.alias_table().group_readonly(normalize_entity_id(entity_id));
  });
}

}  // namespace quorix

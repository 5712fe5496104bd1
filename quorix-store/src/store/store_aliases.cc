// Alias lookups over the in-memory alias table; they need no environment.
// resolve and get_alias_group compress paths but leave aliases_dirty alone:
// the shortened links are an optimisation, not a change worth a write.
#include "store/store.h"

#include "model/normalize.h"

namespace quorix {

std::string Store::resolve(std::string_view entity_id) {
  return lmdb().aliases.find(normalize_entity_id(entity_id));
}

std::string Store::resolve_readonly(std::string_view entity_id) const {
  return lmdb().aliases.find_readonly(normalize_entity_id(entity_id));
}

std::unordered_set<std::string> Store::get_alias_group(std::string_view entity_id) {
  return lmdb().aliases.group(normalize_entity_id(entity_id));
}

std::unordered_set<std::string> Store::get_alias_group_readonly(std::string_view entity_id) const {
  return lmdb().aliases.group_readonly(normalize_entity_id(entity_id));
}

}  // namespace quorix

/*
 * Normalises ids before every lookup and uses only the read-only finds, which never rewrite parent
 * links.
 */
#include "model/aliases/alias_lookup.h"

#include "model/text/normalize.h"

namespace quorix {

std::string alias_root_of(const UnionFind& aliases, std::string_view entity_id) {
  return aliases.find_readonly(normalize_entity_id(entity_id));
}

UnionFind::MemberSet alias_group_of_root(const UnionFind& aliases, std::string_view root) {
  return aliases.group_readonly(normalize_entity_id(root));
}

UnionFind::MemberSet alias_group_of(const UnionFind& aliases, std::string_view entity_id) {
  // The root passes through normalisation a second time inside alias_group_of_root, so a raw-text
  // root is looked up under its normalised form.
  return alias_group_of_root(aliases, alias_root_of(aliases, entity_id));
}

}  // namespace quorix

// How a query turns an entity id named by a caller into alias terms, alike
// on both back ends: the id is normalised before its root is looked up, and
// the root is normalised once more before its group is taken (an alias
// claim stores its ids as written, so a root can be raw text). Both lookups
// read the table without compressing paths, so they may run side by side.
//
// A known limit, which both back ends must keep alike: when a stored id that
// normalisation changes is the root of a group, claims_for and the walks of
// any member return none of the group's claims, not even those stored under
// the id asked for, while get_alias_group_readonly names the group.
#pragma once

#include <string>
#include <string_view>

#include "model/aliases/union_find.h"

namespace quorix {

// The alias root of the caller's `entity_id`.
std::string alias_root_of(const UnionFind& aliases, std::string_view entity_id);

// The alias group of a root that alias_root_of returned.
UnionFind::MemberSet alias_group_of_root(const UnionFind& aliases, std::string_view root);

// The alias group of the caller's `entity_id`: alias_group_of_root of its
// alias_root_of.
UnionFind::MemberSet alias_group_of(const UnionFind& aliases, std::string_view entity_id);

}  // namespace quorix

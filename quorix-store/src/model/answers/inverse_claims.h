// Inverse-derived claims: a claim whose object is the queried entity, read
// the other way round through the inverse-predicate table ("A inhibits B"
// seen from B is "B inhibited_by A"). Both back ends derive them the same way.
#pragma once

#include <string_view>
#include <vector>

#include "model/aliases/alias_lookup.h"
#include "model/aliases/union_find.h"
#include "model/records/claim.h"

namespace quorix {

// Appends, after `claims`, one derived claim for each claim whose object id
// is `root` and whose predicate has an inverse: id "inv:" + the source id,
// subject and object swapped, the inverse predicate, method
// "inverse_derived". A derived triple that a claim of `claims` states
// already, or that an earlier derived claim produced, is left out.
void append_inverse_claims(std::vector<Claim>& claims, std::string_view root);

// claims_for_with_inverse over either back end: `claims_for()` gives the
// entity's claims (its alias group's, filtered, no limit); with
// `include_inverse` the claims derived for the alias root of `entity_id`
// follow them.
template <typename ClaimsFor>
std::vector<Claim> claims_with_inverse(const UnionFind& aliases, std::string_view entity_id,
                                       bool include_inverse, ClaimsFor&& claims_for) {
  std::vector<Claim> claims = claims_for();
  if (!include_inverse) return claims;

  // Unlike the group lookup of claims_for, the root is used as found.
  append_inverse_claims(claims, alias_root_of(aliases, entity_id));
  return claims;
}

}  // namespace quorix

// What a stored claim does to the alias table, alike on both back ends: a
// "same_as" claim unites its subject and object ids, a "not_same_as" claim
// detaches its subject; any other predicate leaves the table alone. Ids go
// in exactly as the claim holds them (no normalisation). The back ends call
// it once a claim is stored for good (after its commit on LMDB).
#pragma once

#include "model/aliases/union_find.h"
#include "model/records/claim.h"

namespace quorix {

// Applies `claim` to `aliases`; true when it was an alias claim, so that a
// back end that persists the table knows it changed.
bool apply_alias_claim(UnionFind& aliases, const Claim& claim);

}  // namespace quorix

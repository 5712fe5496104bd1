/*
 * Dispatches a claim on its predicate id to unite or detach, and reports false for every other
 * predicate.
 */
#include "model/aliases/alias_hook.h"

#include "model/base/predicates.h"

namespace quorix {

bool apply_alias_claim(UnionFind& aliases, const Claim& claim) {
  const std::string& predicate = claim.predicate.id;
  if (predicate == kSameAsPredicate) {
    aliases.unite(claim.subject.id, claim.object.id);
  } else if (predicate == kNotSameAsPredicate) {
    aliases.detach(claim.subject.id);
  } else {
    return false;
  }
  return true;
}

}  // namespace quorix

#include "model/aliases/alias_hook.h"

namespace quorix {

bool apply_alias_claim(UnionFind& aliases, const Claim& claim) {
  const std::string& predicate = claim.predicate.id;
  if (predicate == "same_as") {
    aliases.unite(claim.subject.id, claim.object.id);
  } else if (predicate == "not_same_as") {
    aliases.detach(claim.subject.id);
  } else {
    return false;
  }
  return true;
}

}  // namespace quorix

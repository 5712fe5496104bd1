// The claims of an entity and its alias group, and the same with the claims
// derived by reading them through the inverse-predicate table.
//
// The filters run on pointers into the log; only the claims returned are
// copied, and a limit stops the copying.
#include <string>
#include <unordered_set>
#include <utility>

#include "backend/memory/memory_backend.h"
#include "model/normalize.h"
#include "model/predicates.h"

namespace quorix {
namespace {

bool passes_filters(const Claim& claim, std::optional<std::string_view> predicate_type,
                    std::optional<std::string_view> source_type, double min_confidence) {
  return (!predicate_type || claim.predicate.predicate_type == *predicate_type) &&
         (!source_type || claim.provenance.source_type == *source_type) &&
         !(min_confidence > claim.confidence);  // NaN on either side passes
}

// The claim `source` read in the other direction; `inverse` is the inverse of
// its predicate.
Claim derive_inverse(const Claim& source, std::string_view inverse) {
  Claim derived = source;
  derived.claim_id = "inv:" + source.claim_id;
  std::swap(derived.subject, derived.object);
  derived.predicate.id = inverse;
  derived.provenance.method = "inverse_derived";
  return derived;
}

// A (subject, predicate, object) triple of ids, viewing texts that outlive it.
struct Triple {
  std::string_view subject, predicate, object;
  bool operator==(const Triple&) const = default;
};
struct TripleHash {
  size_t operator()(const Triple& t) const {
    const std::hash<std::string_view> h;
    return (h(t.subject) * 31 + h(t.predicate)) * 31 + h(t.object);
  }
};

}  // namespace

std::vector<Claim> MemoryBackend::claims_for(std::string_view entity_id,
                                             std::optional<std::string_view> predicate_type,
                                             std::optional<std::string_view> source_type,
                                             double min_confidence, uint64_t limit) const {
  const std::string root = aliases.find_readonly(normalize_entity_id(entity_id));
  const UnionFind::MemberSet group = aliases.group_readonly(normalize_entity_id(root));
  ClaimLog::ClaimRefs matching;
  for (const Claim* claim : claim_log.claims_for_entities(group)) {
    if (passes_filters(*claim, predicate_type, source_type, min_confidence)) {
      matching.push_back(claim);
    }
  }
  return visible_claims(matching, limit);
}

std::vector<Claim> MemoryBackend::claims_for_with_inverse(
    std::string_view entity_id, std::optional<std::string_view> predicate_type,
    std::optional<std::string_view> source_type, double min_confidence,
    bool include_inverse) const {
  std::vector<Claim> claims = claims_for(entity_id, predicate_type, source_type, min_confidence, 0);
  if (!include_inverse) return claims;

  // Unlike the group lookup of claims_for, the root is used as found.
  const std::string root = aliases.find_readonly(normalize_entity_id(entity_id));
  std::unordered_set<Triple, TripleHash> seen;
  for (const Claim& c : claims) seen.insert({c.subject.id, c.predicate.id, c.object.id});

  std::vector<Claim> derived;
  for (const Claim& source : claims) {
    if (source.object.id != root) continue;
    const auto inverse = inverse_predicate(source.predicate.id);
    if (!inverse || !seen.insert({root, *inverse, source.subject.id}).second) continue;
    derived.push_back(derive_inverse(source, *inverse));
  }
  claims.reserve(claims.size() + derived.size());
  for (Claim& claim : derived) claims.push_back(std::move(claim));
  return claims;
}

}  // namespace quorix

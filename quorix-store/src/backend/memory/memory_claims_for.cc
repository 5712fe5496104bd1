// The claims of an entity and its alias group, and the same with the claims
// derived by reading them through the inverse-predicate table.
//
// The filters run on pointers into the log; only the claims returned are
// copied (none by claims_for_shown), and a limit stops the copying.
#include <string>
#include <utility>

#include "backend/memory/memory_backend.h"
#include "model/aliases/alias_lookup.h"
#include "model/answers/inverse_claims.h"

namespace quorix {
namespace {

// Differs from the LMDB back end's on purpose: there a NaN fails.
bool passes_filters(const Claim& claim, std::optional<std::string_view> predicate_type,
                    std::optional<std::string_view> source_type, double min_confidence) {
  return (!predicate_type || claim.predicate.predicate_type == *predicate_type) &&
         (!source_type || claim.provenance.source_type == *source_type) &&
         !(min_confidence > claim.confidence);  // NaN on either side passes
}

}  // namespace

std::vector<Claim> MemoryBackend::claims_for(std::string_view entity_id,
                                             std::optional<std::string_view> predicate_type,
                                             std::optional<std::string_view> source_type,
                                             double min_confidence, uint64_t limit) const {
  return copies_of(
      claims_for_shown(entity_id, predicate_type, source_type, min_confidence, limit));
}

ShownClaims MemoryBackend::claims_for_shown(std::string_view entity_id,
                                            std::optional<std::string_view> predicate_type,
                                            std::optional<std::string_view> source_type,
                                            double min_confidence, uint64_t limit) const {
  const UnionFind::MemberSet group = alias_group_of(aliases, entity_id);
  ClaimLog::ClaimRefs matching;
  for (const Claim* claim : claim_log.claims_for_entities(group)) {
    if (passes_filters(*claim, predicate_type, source_type, min_confidence)) {
      matching.push_back(claim);
    }
  }
  return shown_claims(matching, limit);
}

std::vector<Claim> MemoryBackend::claims_for_with_inverse(
    std::string_view entity_id, std::optional<std::string_view> predicate_type,
    std::optional<std::string_view> source_type, double min_confidence,
    bool include_inverse) const {
  return claims_with_inverse(aliases, entity_id, include_inverse, [&] {
    return claims_for(entity_id, predicate_type, source_type, min_confidence, 0);
  });
}

}  // namespace quorix

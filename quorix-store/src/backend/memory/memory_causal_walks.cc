// Causal walks: the outgoing causal edges of one entity, and the transitive
// closure that chains them breadth first. Edges follow claim positions, so
// a closure's result order does not depend on any hash order.
#include <algorithm>
#include <string>
#include <unordered_set>

#include "backend/memory/memory_backend.h"
#include "model/alias_lookup.h"
#include "model/causal_closure.h"
#include "model/normalize.h"

namespace quorix {

std::vector<CausalEdge> MemoryBackend::outgoing_causal_edges(
    std::string_view entity_id, const std::unordered_set<std::string>& causal_predicates) const {
  std::vector<CausalEdge> edges;
  if (causal_predicates.empty()) return edges;
  const std::string subject = normalize_entity_id(entity_id);
  for (const Claim* claim : claim_log.claims_by_entity(subject)) {
    if (claim->subject.id != subject || !causal_predicates.contains(claim->predicate.id) ||
        !claim_visible(*claim)) {
      continue;
    }
    edges.push_back({claim->object.id, claim->predicate.id, claim->confidence});
  }
  return edges;
}

std::vector<ClosureEntry> MemoryBackend::transitive_closure(
    std::string_view entity_id, const std::unordered_set<std::string>& causal_predicates,
    uint64_t max_depth) const {
  const uint64_t depth_limit = std::min<uint64_t>(max_depth, kMaxClosureDepth);
  const std::string start = alias_root_of(aliases, entity_id);
  return causal_closure(start, depth_limit, [&](std::string_view entity) {
    return outgoing_causal_edges(entity, causal_predicates);
  });
}

}  // namespace quorix

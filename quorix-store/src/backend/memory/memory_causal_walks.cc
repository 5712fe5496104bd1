// Causal walks: the outgoing causal edges of one entity, and the transitive
// closure that chains them breadth first. Edges follow claim positions, so
// a closure's result order does not depend on any hash order.
#include <algorithm>
#include <deque>
#include <string>
#include <unordered_set>

#include "backend/memory/memory_backend.h"
#include "model/normalize.h"
#include "model/predicates.h"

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
  const std::string start = aliases.find_readonly(normalize_entity_id(entity_id));

  // An entity is visited when its entry leaves the queue: the first entry
  // taken fixes its depth, predicate and confidence. Two first-hop edges to
  // one target are both queued; the second is dropped when taken.
  std::unordered_set<std::string> visited{start};
  std::deque<ClosureEntry> queue;
  for (CausalEdge& edge : outgoing_causal_edges(start, causal_predicates)) {
    if (visited.contains(edge.target_entity_id)) continue;
    queue.push_back(
        {std::move(edge.target_entity_id), std::move(edge.predicate_id), 1, edge.confidence});
  }

  std::vector<ClosureEntry> result;
  while (!queue.empty()) {
    ClosureEntry entry = std::move(queue.front());
    queue.pop_front();
    if (!visited.insert(entry.target_entity_id).second) continue;
    if (entry.depth < depth_limit) {
      for (CausalEdge& edge : outgoing_causal_edges(entry.target_entity_id, causal_predicates)) {
        if (visited.contains(edge.target_entity_id)) continue;
        const std::string_view composed =
            compose_predicates(entry.composed_predicate, edge.predicate_id);
        if (composed == "associated_with") continue;
        queue.push_back({std::move(edge.target_entity_id), std::string(composed), entry.depth + 1,
                         entry.confidence * edge.confidence});
      }
    }
    // One-hop targets are the caller's own edges; only longer paths are news.
    if (entry.depth > 1) result.push_back(std::move(entry));
  }
  return result;
}

}  // namespace quorix

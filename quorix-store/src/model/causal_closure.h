// The transitive closure walk shared by both back ends: breadth first from
// `start`, first in first out, up to `depth_limit` steps. Each step composes
// the path's predicate with the edge's (compose_predicates); a step that
// composes to "associated_with" ends that path. An entity is visited when its
// entry leaves the queue, so the first entry taken fixes its depth, predicate
// and confidence (the product of the edge confidences). Only targets two or
// more steps away are reported: one-hop targets are the caller's own edges.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model/graph_rows.h"
#include "model/predicates.h"

namespace quorix {

// `edges_of(entity_id)` returns the outgoing causal edges of an entity as a
// std::vector<CausalEdge>.
template <typename EdgesOf>
std::vector<ClosureEntry> causal_closure(const std::string& start, uint64_t depth_limit,
                                         EdgesOf&& edges_of) {
  std::unordered_set<std::string> visited{start};
  std::deque<ClosureEntry> queue;
  for (CausalEdge& edge : edges_of(std::string_view(start))) {
    if (edge.target_entity_id == start) continue;
    queue.push_back(
        {std::move(edge.target_entity_id), std::move(edge.predicate_id), 1, edge.confidence});
  }

  std::vector<ClosureEntry> result;
  while (!queue.empty()) {
    ClosureEntry entry = std::move(queue.front());
    queue.pop_front();
    if (!visited.insert(entry.target_entity_id).second) continue;
    if (entry.depth < depth_limit) {
      for (CausalEdge& edge : edges_of(std::string_view(entry.target_entity_id))) {
        if (visited.contains(edge.target_entity_id)) continue;
        const std::string_view composed =
            compose_predicates(entry.composed_predicate, edge.predicate_id);
        if (composed == "associated_with") continue;
        queue.push_back({std::move(edge.target_entity_id), std::string(composed), entry.depth + 1,
                         entry.confidence * edge.confidence});
      }
    }
    if (entry.depth > 1) result.push_back(std::move(entry));
  }
  return result;
}

}  // namespace quorix

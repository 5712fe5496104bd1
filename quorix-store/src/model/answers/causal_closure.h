// The transitive closure walk shared by both back ends: breadth first from
// a start entity, first in first out, up to `depth_limit` steps. Each step
// composes the path's predicate with the edge's (compose_predicates); a step
// that composes to "associated_with" ends that path. An entity is visited
// when its entry leaves the queue, so the first entry taken fixes its depth,
// predicate and confidence (the product of the edge confidences). Only
// targets two or more steps away are reported: one-hop targets are the
// caller's own edges.
//
// walk_causal_closure runs over any entity handle (an id, or a number the
// caller gives its entities) and any predicate holder (a string, or a view
// that outlives the walk); causal_closure is the walk over ids and edge
// lists.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/answers/graph_rows.h"
#include "model/base/predicates.h"

namespace quorix {

// A queued or reported step: the entity reached, the predicate composed
// along the path, the hop count from the start and the path's confidence.
template <typename Entity, typename Predicate>
struct ClosureStep {
  Entity target;
  Predicate predicate;
  size_t depth;
  double confidence;
};

namespace closure_detail {
// Whether an insert added its element, for sets that answer with a bool
// and sets that answer with (iterator, bool).
inline bool added(bool inserted) { return inserted; }
template <typename Iterator>
bool added(const std::pair<Iterator, bool>& inserted) {
  return inserted.second;
}
}  // namespace closure_detail

// `visited` holds the start entity (or nothing, when no edge can lead back
// to it). `start_edges(emit)` and `edges_of(entity, emit)` call
// emit(target, predicate, confidence) for each outgoing edge of the start
// and of an entity, in edge order; `report(step)` takes each reported step,
// in the order of the result.
template <typename Entity, typename Predicate, typename VisitedSet, typename StartEdges,
          typename EdgesOf, typename Report>
void walk_causal_closure(VisitedSet& visited, uint64_t depth_limit, StartEdges&& start_edges,
                         EdgesOf&& edges_of, Report&& report) {
  using Step = ClosureStep<Entity, Predicate>;
  std::deque<Step> queue;
  start_edges([&](Entity target, Predicate predicate, double confidence) {
    if (visited.contains(target)) return;
    queue.push_back({std::move(target), std::move(predicate), 1, confidence});
  });

  while (!queue.empty()) {
    Step step = std::move(queue.front());
    queue.pop_front();
    if (!closure_detail::added(visited.insert(step.target))) continue;
    if (step.depth < depth_limit) {
      edges_of(step.target, [&](Entity target, const Predicate& predicate, double confidence) {
        if (visited.contains(target)) return;
        const std::string_view composed = compose_predicates(step.predicate, predicate);
        if (composed == "associated_with") return;
        queue.push_back(
            {std::move(target), Predicate(composed), step.depth + 1, step.confidence * confidence});
      });
    }
    if (step.depth > 1) report(std::move(step));
  }
}

// The walk over entity ids: `edges_of(entity_id)` returns the outgoing
// causal edges of an entity as a std::vector<CausalEdge>.
template <typename EdgesOf>
std::vector<ClosureEntry> causal_closure(const std::string& start, uint64_t depth_limit,
                                         EdgesOf&& edges_of) {
  // Emits the edges of one entity, moving their texts into the queue.
  const auto emit_edges_of = [&](std::string_view entity, auto&& emit) {
    for (CausalEdge& edge : edges_of(entity)) {
      emit(std::move(edge.target_entity_id), std::move(edge.predicate_id), edge.confidence);
    }
  };
  std::unordered_set<std::string> visited{start};
  std::vector<ClosureEntry> result;
  walk_causal_closure<std::string, std::string>(
      visited, depth_limit, [&](auto&& emit) { emit_edges_of(start, emit); }, emit_edges_of,
      [&](ClosureStep<std::string, std::string>&& step) {
        result.push_back(
            {std::move(step.target), std::move(step.predicate), step.depth, step.confidence});
      });
  return result;
}

}  // namespace quorix

// Two-hop causal prediction: from a source entity through its direct causal
// targets (the intermediaries) to the targets of their own causal edges,
// with the two predicates of each path composed into one. A row counts the
// distinct intermediaries behind one (target, predicate).
//
// - First hop per direct target: a specific predicate beats "regulates";
//   otherwise the higher confidence wins and ties keep the edge read first.
//   A target the source reaches with some predicate and with its opposite
//   is no intermediary. Hops are expanded in confidence order (stable).
// - An intermediary whose entity has more than hub_max_claims claims is
//   skipped and not counted; at most max_intermediaries are expanded.
// - A path composes through `composition`, else only when both predicates
//   are equal; "associated_with" and relations the source already holds
//   directly are dropped; the source and the intermediary as target too.
// - A row needs min_paths supporters and more supporters than its
//   predicate's opposite; rows come gaps first, then supporting descending,
//   then opposing ascending (stable; the earlier order follows hash maps).
// The graph is read through the two callbacks only; nothing is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/answers/graph_rows.h"

namespace quorix {

using PredicatePair = std::pair<std::string, std::string>;

struct PredicatePairHash {
  size_t operator()(const PredicatePair& pair) const;
};

// (first-hop predicate, second-hop predicate) -> composed predicate.
using PredicateComposition = std::unordered_map<PredicatePair, std::string, PredicatePairHash>;
// Predicate -> its opposite, read in this direction only.
using PredicateOpposites = std::unordered_map<std::string, std::string>;

struct CausalPrediction {
  std::string target_id;
  std::string predicate;
  uint64_t supporting = 0;
  uint64_t opposing = 0;
  bool is_gap = false;  // the target is not a direct causal target
  uint64_t intermediaries = 0;
  bool operator==(const CausalPrediction&) const = default;
};

struct PredictionLimits {
  uint64_t max_intermediaries = 0;
  uint64_t min_paths = 0;
  uint64_t hub_max_claims = 0;
};

// What the prediction reads of a back end: an entity's outgoing causal
// edges, and its stored claim count (none without an entity record).
struct CausalGraphReads {
  std::function<std::vector<CausalEdge>(std::string_view entity_id)> outgoing_edges;
  std::function<std::optional<uint64_t>(std::string_view entity_id)> claim_count;
};

std::vector<CausalPrediction> predict_causal(std::string_view entity_id,
                                             const PredicateComposition& composition,
                                             const PredicateOpposites& opposites,
                                             const PredictionLimits& limits,
                                             const CausalGraphReads& reads);

}  // namespace quorix

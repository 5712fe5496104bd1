/*
 * Predicts two-hop causal relations for one entity through a fixed pipeline: read the source's
 * direct edges, rank the first hops, expand each intermediary's outgoing edges, then turn the
 * collected paths into rows. The DirectEdges built first is shared by every later step: hop_list
 * uses it to drop self-contradicting targets, follow_second_hops to drop relations the source
 * already holds, and rows_of to mark gaps. All graph access goes through the CausalGraphReads
 * callbacks.
 */
#include "graph/predict_causal.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace quorix {
namespace {

// A first hop with this predicate loses to any other predicate, whatever the confidences.
constexpr std::string_view kGenericCausal = "regulates";
// Composed paths whose predicate is this one are discarded.
constexpr std::string_view kAssociative = "associated_with";

using TextSet = std::unordered_set<std::string>;

struct DirectEdges {
  // Direct target -> every predicate the source reaches it with.
  std::unordered_map<std::string, TextSet> predicates;
  // Direct target -> the edge chosen as the first hop towards it.
  std::unordered_map<std::string, CausalEdge> first_hop;
};

// Whether `candidate` replaces `held` as the first hop to their target.
bool better_first_hop(const CausalEdge& candidate, const CausalEdge& held) {
  const bool held_generic = held.predicate_id == kGenericCausal;
  const bool candidate_generic = candidate.predicate_id == kGenericCausal;
  // Confidence decides only between two generic or two specific edges; e.g. a held "regulates" at
  // 0.9 gives way to "inhibits" at 0.1, and equal confidences keep the held edge because the test
  // is strict.
  if (held_generic != candidate_generic) return held_generic;
  return candidate.confidence > held.confidence;
}

DirectEdges read_direct_edges(std::string_view source, std::vector<CausalEdge> edges) {
  DirectEdges direct;
  for (CausalEdge& edge : edges) {
    // Self-loops are skipped, so the source never becomes its own intermediary.
    if (edge.target_entity_id == source) continue;
    // Every predicate is recorded, even for edges that lose the first-hop choice, so contradiction
    // and already-held checks see them all.
    direct.predicates[edge.target_entity_id].insert(edge.predicate_id);
    // The first edge read for a target is kept, and later edges replace it only through
    // better_first_hop.
    auto [held, inserted] = direct.first_hop.try_emplace(edge.target_entity_id, edge);
    if (!inserted && better_first_hop(edge, held->second)) held->second = std::move(edge);
  }
  return direct;
}

// Whether the set holds some predicate together with its opposite.
bool contradicts_itself(const TextSet& predicates, const PredicateOpposites& opposites) {
  return std::any_of(predicates.begin(), predicates.end(), [&](const std::string& predicate) {
    auto opposite = opposites.find(predicate);
    return opposite != opposites.end() && predicates.contains(opposite->second);
  });
}

// The first hops worth expanding, highest confidence first.
std::vector<CausalEdge> hop_list(const DirectEdges& direct, const PredicateOpposites& opposites) {
  std::vector<CausalEdge> hops;
  for (const auto& [target, edge] : direct.first_hop) {
    // at() cannot throw, since read_direct_edges fills predicates and first_hop for the same
    // targets together.
    if (!opposites.empty() && contradicts_itself(direct.predicates.at(target), opposites)) {
      continue;
    }
    hops.push_back(edge);
  }
  // NaN last: `>` alone is no strict weak order once a NaN takes part.
  std::stable_sort(hops.begin(), hops.end(), [](const CausalEdge& a, const CausalEdge& b) {
    // A NaN b sorts after any a that is not NaN; a NaN a compares false against everything, so
    // NaNs go last and keep their order.
    if (std::isnan(b.confidence)) return !std::isnan(a.confidence);
    return a.confidence > b.confidence;
  });
  return hops;
}

std::optional<std::string> composed_predicate(const std::string& first, const std::string& second,
                                              const PredicateComposition& composition) {
  if (auto found = composition.find({first, second}); found != composition.end()) {
    return found->second;
  }
  // Without a composition entry, only equal predicates compose; e.g. ("activates", "activates")
  // gives "activates", while a mixed pair gives no path.
  if (first == second) return first;
  return std::nullopt;
}

// Target -> composed predicate -> the intermediaries behind it.
using PathMap = std::unordered_map<std::string, std::unordered_map<std::string, TextSet>>;

PathMap follow_second_hops(std::string_view source, const DirectEdges& direct,
                           const std::vector<CausalEdge>& hops,
                           const PredicateComposition& composition,
                           const PredictionLimits& limits, const CausalGraphReads& reads) {
  PathMap paths;
  uint64_t used = 0;
  for (const CausalEdge& hop : hops) {
    // used counts expanded intermediaries only; hubs are skipped before it is incremented, and an
    // entity with no claim count is never a hub.
    if (used >= limits.max_intermediaries) break;
    const std::string& intermediary = hop.target_entity_id;
    // A hub's fan-out is never read, and a skipped hub leaves room for
    // another intermediary.
    if (auto claims = reads.claim_count(intermediary); claims && *claims > limits.hub_max_claims) {
      continue;
    }
    ++used;
    for (const CausalEdge& edge : reads.outgoing_edges(intermediary)) {
      const std::string& target = edge.target_entity_id;
      if (target == source || target == intermediary) continue;
      std::optional<std::string> predicate =
          composed_predicate(hop.predicate_id, edge.predicate_id, composition);
      if (!predicate || *predicate == kAssociative) continue;
      // A relation the source already holds directly with this target is not a prediction.
      if (auto held = direct.predicates.find(target);
          held != direct.predicates.end() && held->second.contains(*predicate)) {
        continue;
      }
      // Intermediaries form a set, so several edges through one intermediary count as one
      // supporter.
      paths[target][*predicate].insert(intermediary);
    }
  }
  return paths;
}

std::vector<CausalPrediction> rows_of(const PathMap& paths, const DirectEdges& direct,
                                      const PredicateOpposites& opposites,
                                      uint64_t min_paths) {
  std::vector<CausalPrediction> rows;
  for (const auto& [target, by_predicate] : paths) {
    for (const auto& [predicate, intermediaries] : by_predicate) {
      const uint64_t supporting = intermediaries.size();
      if (supporting < min_paths) continue;
      uint64_t opposing = 0;
      if (auto opposite = opposites.find(predicate); opposite != opposites.end()) {
        if (auto against = by_predicate.find(opposite->second); against != by_predicate.end()) {
          opposing = against->second.size();
        }
      }
      // Support must strictly exceed its opposite: 3 against 3 is dropped, 3 against 2 kept, so a
      // predicate and its opposite never both yield rows.
      if (opposing >= supporting) continue;
      // The row is a gap when the source has no direct edge to the target; the intermediaries
      // field repeats the supporting count.
      rows.push_back({target, predicate, supporting, opposing,
                      !direct.predicates.contains(target), supporting});
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const CausalPrediction& a,
                                                const CausalPrediction& b) {
    if (a.is_gap != b.is_gap) return a.is_gap;
    if (a.supporting != b.supporting) return a.supporting > b.supporting;
    return a.opposing < b.opposing;
  });
  return rows;
}

}  // namespace

size_t PredicatePairHash::operator()(const PredicatePair& pair) const {
  const size_t first = std::hash<std::string>{}(pair.first);
  const size_t second = std::hash<std::string>{}(pair.second);
  // The shifted first hash is folded into the second, so a swapped pair does not simply cancel to
  // the same value.
  return first ^ (second + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
}

std::vector<CausalPrediction> predict_causal(std::string_view entity_id,
                                             const PredicateComposition& composition,
                                             const PredicateOpposites& opposites,
                                             const PredictionLimits& limits,
                                             const CausalGraphReads& reads) {
  const DirectEdges direct = read_direct_edges(entity_id, reads.outgoing_edges(entity_id));
  const std::vector<CausalEdge> hops = hop_list(direct, opposites);
  const PathMap paths = follow_second_hops(entity_id, direct, hops, composition, limits, reads);
  return rows_of(paths, direct, opposites, limits.min_paths);
}

}  // namespace quorix

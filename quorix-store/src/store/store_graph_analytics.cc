// The graph analytics of the facade: two-hop causal prediction and
// betweenness centrality, computed in graph/ over what the back end reads.
// On LMDB each back-end read runs in its own read transaction; in memory
// betweenness reads the claim log's interned neighbour sets in place, ids
// viewed rather than copied.
#include "store/store.h"
#include "store/store_dispatch.h"

namespace quorix {
namespace {

// The entities with neighbours (the keys of the adjacency map) as nodes.
NodeGraph neighbour_graph(const ClaimLog& log) {
  constexpr size_t kNoNode = static_cast<size_t>(-1);
  std::vector<size_t> node_of(log.entity_count(), kNoNode);
  NodeGraph graph;
  graph.ids.reserve(log.adjacency_size());
  for (ClaimLog::EntityNumber entity = 0; entity < log.entity_count(); ++entity) {
    if (log.neighbours(entity).empty()) continue;
    node_of[entity] = graph.ids.size();
    graph.ids.push_back(log.entity_id(entity));
  }
  graph.neighbours.resize(graph.ids.size());
  for (ClaimLog::EntityNumber entity = 0; entity < log.entity_count(); ++entity) {
    if (node_of[entity] == kNoNode) continue;
    std::vector<size_t>& list = graph.neighbours[node_of[entity]];
    list.reserve(log.neighbours(entity).size());
    log.neighbours(entity).for_each(
        [&](ClaimLog::EntityNumber neighbour) { list.push_back(node_of[neighbour]); });
  }
  return graph;
}

}  // namespace

std::vector<CausalPrediction> Store::predict_causal(
    std::string_view entity_id, const std::unordered_set<std::string>& causal_predicates,
    const PredicateComposition& composition, const PredicateOpposites& opposites,
    uint64_t max_intermediaries, uint64_t min_paths, uint64_t hub_max_claims) const {
  return with_backend([&](const auto& backend) {
    const CausalGraphReads reads{
        [&](std::string_view id) { return backend.outgoing_causal_edges(id, causal_predicates); },
        [&](std::string_view id) -> std::optional<uint64_t> {
          std::optional<EntityView> entity = backend.get_entity(id);
          if (!entity) return std::nullopt;
          return entity->claim_count;
        }};
    return quorix::predict_causal(entity_id, composition, opposites,
                                  {max_intermediaries, min_paths, hub_max_claims}, reads);
  });
}

BetweennessScores Store::compute_betweenness_centrality(uint64_t sample_size, uint64_t seed,
                                                        bool adaptive, uint64_t max_nodes) const {
  const auto scores_over = [&](auto graph) {
    return betweenness_centrality(std::move(graph), sample_size, seed, adaptive, max_nodes);
  };
  return with_backend(BackendArms{
      [&](const MemoryBackend& memory) { return scores_over(neighbour_graph(memory.claim_log)); },
      [&](const LmdbBackend& lmdb) { return scores_over(lmdb.get_adjacency_list()); }});
}

}  // namespace quorix

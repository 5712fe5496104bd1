// The graph analytics of the facade: two-hop causal prediction and
// betweenness centrality, computed in graph/ over what the back end reads.
// On LMDB each back-end read runs in its own read transaction; in memory
// betweenness reads the claim log's adjacency map in place.
#include "store/store.h"
#include "store/store_dispatch.h"

namespace quorix {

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
  const auto scores_over = [&](const AdjacencyList& adjacency) {
    return betweenness_centrality(adjacency, sample_size, seed, adaptive, max_nodes);
  };
  return with_backend(BackendArms{
      [&](const MemoryBackend& memory) { return scores_over(memory.claim_log.adjacency()); },
      [&](const LmdbBackend& lmdb) { return scores_over(lmdb.get_adjacency_list()); }});
}

}  // namespace quorix

// Claims by entity and the graph walks: forwards to the back end, which
// normalises and resolves the entity itself. The LMDB walks run in their own
// read transactions, so several may run side by side on one store.
#include "store/store.h"
#include "store/store_dispatch.h"

namespace quorix {

// The back end normalises and resolves entity_id itself; this method adds no filtering of its own.
std::vector<Claim> Store::claims_for(std::string_view entity_id,
                                     std::optional<std::string_view> predicate_type,
                                     std::optional<std::string_view> source_type,
                                     double min_confidence, uint64_t limit) const {
  // A single generic lambda serves both back ends, since they share this member name and
  // signature.
  return with_backend([&](const auto& backend) {
    return backend.claims_for(entity_id, predicate_type, source_type, min_confidence, limit);
  });
}

std::vector<Claim> Store::claims_for_with_inverse(std::string_view entity_id,
                                                  std::optional<std::string_view> predicate_type,
                                                  std::optional<std::string_view> source_type,
                                                  double min_confidence,
                                                  bool include_inverse) const {
  // include_inverse is forwarded untouched; what an inverse claim is gets decided inside each back
  // end.
  return with_backend([&](const auto& backend) {
    return backend.claims_for_with_inverse(entity_id, predicate_type, source_type,
                                           min_confidence, include_inverse);
  });
}

std::vector<ClaimAtDepth> Store::bfs_claims(std::string_view entity_id,
                                            uint64_t max_depth) const {
  // max_depth reaches the back end unchanged, with no bound applied here.
  return with_backend(
      [&](const auto& backend) { return backend.bfs_claims(entity_id, max_depth); });
}

std::vector<std::string> Store::neighbors(std::string_view entity_id) const {
  // The neighbour list comes back in whatever order the back end produces.
  return with_backend([&](const auto& backend) { return backend.neighbors(entity_id); });
}

bool Store::path_exists(std::string_view entity_a, std::string_view entity_b,
                        uint64_t max_depth) const {
  // Both entities and the depth are forwarded unchanged, and the back end does the search.
  return with_backend(
      [&](const auto& backend) { return backend.path_exists(entity_a, entity_b, max_depth); });
}

AdjacencyList Store::get_adjacency_list() const {
  // These lambdas capture nothing because they use only the back end. Memory copies the claim
  // log's adjacency, and LMDB reads its adjacency index.
  return with_backend(BackendArms{
      [](const MemoryBackend& memory) { return memory.claim_log.adjacency(); },
      [](const LmdbBackend& lmdb) { return lmdb.get_adjacency_list(); }});
}

std::vector<CausalEdge> Store::outgoing_causal_edges(
    std::string_view entity_id, const std::unordered_set<std::string>& causal_predicates) const {
  // predict_causal calls the back end's method of this name directly rather than going through
  // this forward.
  return with_backend([&](const auto& backend) {
    return backend.outgoing_causal_edges(entity_id, causal_predicates);
  });
}

std::vector<ClosureEntry> Store::transitive_closure(
    std::string_view entity_id, const std::unordered_set<std::string>& causal_predicates,
    uint64_t max_depth) const {
  // causal_predicates is passed by reference for the duration of the call, together with the depth
  // limit.
  return with_backend([&](const auto& backend) {
    return backend.transitive_closure(entity_id, causal_predicates, max_depth);
  });
}

}  // namespace quorix

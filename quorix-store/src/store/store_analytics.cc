// Counter analytics and statistics: forwards to the back end. LMDB reads
// each answer from its counter tables in one read transaction of its own;
// the in-memory store counts its claim log afresh.
#include "store/store.h"

namespace quorix {

CountMap Store::predicate_counts() const {
  return with_backend([](const auto& backend) { return backend.predicate_counts(); });
}

CountMap Store::source_id_counts() const {
  return with_backend([](const auto& backend) { return backend.source_id_counts(); });
}

std::vector<PredicateCount> Store::entity_predicate_counts(std::string_view entity_id) const {
  return with_backend(
      [&](const auto& backend) { return backend.entity_predicate_counts(entity_id); });
}

std::vector<SourceCount> Store::entity_source_counts(std::string_view entity_id) const {
  return with_backend([&](const auto& backend) { return backend.entity_source_counts(entity_id); });
}

std::vector<Contradiction> Store::find_contradictions(std::string_view pred_a,
                                                      std::string_view pred_b) const {
  return with_backend(
      [&](const auto& backend) { return backend.find_contradictions(pred_a, pred_b); });
}

std::vector<EntityGap> Store::gap_analysis(std::string_view entity_type,
                                           std::span<const std::string> expected_predicates,
                                           uint64_t limit) const {
  return with_backend([&](const auto& backend) {
    return backend.gap_analysis(entity_type, expected_predicates, limit);
  });
}

std::vector<std::string> Store::find_single_source_entities(uint64_t min_claims) const {
  return with_backend(
      [&](const auto& backend) { return backend.find_single_source_entities(min_claims); });
}

StoreStats Store::stats() const {
  return with_backend([](const auto& backend) { return backend.stats(); });
}

}  // namespace quorix

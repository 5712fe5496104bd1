// The analytics of the memory back end: claims per predicate, the
// predicates and sources of one entity, single-source entities, gap
// analysis, contradictions and the store statistics.
//
// Nothing is kept between calls: every answer is counted from the claim log
// under the visibility rule (stats and source_id_counts count every claim,
// as the LMDB back end's counters do). Ids and types
// are compared as stored and as passed, with no normalisation and no alias
// resolution. The per-entity counts walk the whole log rather than the
// entity's claim list, so a claim naming the entity on both sides is met, and
// counted, once. Sorted rows come highest first, ties in the order the
// working map produced.
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "backend/memory/memory_backend.h"
#include "model/answers/analytics_order.h"
#include "model/answers/contradiction_tally.h"
#include "model/answers/entity_gaps.h"

namespace quorix {
namespace {

bool names_entity(const Claim& claim, std::string_view entity_id) {
  return claim.subject.id == entity_id || claim.object.id == entity_id;
}

// The members of `items` without repeats, in the order of their first
// appearance.
std::vector<std::string> distinct_in_order(std::span<const std::string> items) {
  std::vector<std::string> distinct;
  std::unordered_set<std::string_view> seen;
  for (const std::string& item : items) {
    if (seen.insert(item).second) distinct.push_back(item);
  }
  return distinct;
}

}  // namespace

CountMap MemoryBackend::predicate_counts() const {
  CountMap counts;
  for (const Claim& claim : claim_log.entries()) {
    if (claim_visible(claim)) ++counts[claim.predicate.id];
  }
  return counts;
}

CountMap MemoryBackend::source_id_counts() const {
  CountMap counts;
  for (const auto& [source_id, positions] : claim_log.source_index()) {
    counts.emplace(source_id, positions.size());
  }
  return counts;
}

std::vector<PredicateCount> MemoryBackend::entity_predicate_counts(
    std::string_view entity_id) const {
  CountMap counts;
  for (const Claim& claim : claim_log.entries()) {
    if (names_entity(claim, entity_id) && claim_visible(claim)) ++counts[claim.predicate.id];
  }
  std::vector<PredicateCount> rows;
  rows.reserve(counts.size());
  for (auto& [predicate_id, count] : counts) rows.push_back({predicate_id, count});
  sort_by_count(rows);
  return rows;
}

std::vector<SourceCount> MemoryBackend::entity_source_counts(std::string_view entity_id) const {
  SourceTotals totals;
  for (const Claim& claim : claim_log.entries()) {
    if (!names_entity(claim, entity_id) || !claim_visible(claim)) continue;
    auto& [count, sum] = totals[claim.provenance.source_id];
    ++count;
    sum += claim.confidence;
  }
  std::vector<SourceCount> rows = average_source_counts(std::move(totals));
  sort_by_count(rows);
  return rows;
}

std::vector<std::string> MemoryBackend::find_single_source_entities(uint64_t min_claims) const {
  // entity id -> source id -> claims; both ends of a claim count, a claim
  // from an entity to itself once (as the LMDB counters count it), so one
  // such claim does not pass for two.
  std::unordered_map<std::string, CountMap> sources_of;
  for (const Claim& claim : claim_log.entries()) {
    if (!claim_visible(claim)) continue;
    ++sources_of[claim.subject.id][claim.provenance.source_id];
    if (claim.object.id != claim.subject.id) {
      ++sources_of[claim.object.id][claim.provenance.source_id];
    }
  }
  std::vector<std::string> ids;
  for (const auto& [entity_id, sources] : sources_of) {
    if (sources.size() == 1 && sources.begin()->second >= min_claims) ids.push_back(entity_id);
  }
  return ids;
}

std::vector<EntityGap> MemoryBackend::gap_analysis(std::string_view entity_type,
                                                   std::span<const std::string> expected_predicates,
                                                   uint64_t limit) const {
  // A predicate listed twice is expected, and reported missing, once.
  const std::vector<std::string> expected = distinct_in_order(expected_predicates);
  // Entity id -> the expected predicates it has. The type is the one the
  // claim gives the entity, not the entity index's, and an entity enters only
  // through a claim of an expected predicate.
  std::unordered_map<std::string, std::unordered_set<std::string_view>> found;
  for (const std::string& predicate : expected) {
    for (const Claim* claim : claim_log.claims_by_predicate_id(predicate)) {
      if (!claim_visible(*claim)) continue;
      if (claim->subject.entity_type == entity_type) found[claim->subject.id].insert(predicate);
      if (claim->object.entity_type == entity_type) found[claim->object.id].insert(predicate);
    }
  }
  std::vector<EntityGap> rows = gaps_of_found(found, expected);
  sort_and_limit_gaps(rows, limit);
  return rows;
}

std::vector<Contradiction> MemoryBackend::find_contradictions(std::string_view pred_a,
                                                              std::string_view pred_b) const {
  ContradictionTally tally;
  for (const Claim* claim : claim_log.claims_by_predicate_id(pred_a)) {
    if (claim_visible(*claim)) tally.add_a(claim->subject.id, claim->object.id, claim->confidence);
  }
  for (const Claim* claim : claim_log.claims_by_predicate_id(pred_b)) {
    if (claim_visible(*claim)) tally.add_b(claim->subject.id, claim->object.id, claim->confidence);
  }
  std::vector<Contradiction> rows = tally.rows();
  sort_by_claim_total(rows);
  return rows;
}

StoreStats MemoryBackend::stats() const {
  StoreStats stats{
      .total_claims = claim_log.entries().size(),
      .entity_count = entity_index.entities().size(),
      .entity_types = {},
      .predicate_types = claim_log.predicate_type_counts(),
      .source_types = claim_log.source_type_counts(),
  };
  for (const auto& [entity_type, ids] : entity_index.type_index()) {
    stats.entity_types[entity_type] = ids.size();
  }
  return stats;
}

}  // namespace quorix

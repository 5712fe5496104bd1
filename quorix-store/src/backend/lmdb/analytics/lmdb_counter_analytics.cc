// Analytics answered from the counter databases: claims per predicate and
// per source, the predicates and sources of one entity, single-source
// entities and the store statistics.
//
// The counters never go down (tombstones, purges and the namespace filter
// leave them as they are). The per-entity counts therefore read them only
// when nothing is hidden, and otherwise count the entity's visible claims
// from their summaries; the other queries ignore visibility altogether.
#include <lmdb.h>

#include "backend/lmdb/analytics/lmdb_counter_scans.h"
#include "backend/lmdb/layout/lmdb_dup_collect.h"
#include "backend/lmdb/lmdb_backend.h"
#include "model/answers/analytics_order.h"

namespace quorix {
namespace {

// The trailing separator keeps entity "e" from also matching the keys of an entity such as "ee".
std::string entity_prefix(std::string_view entity_id) {
  std::string prefix(entity_id);
  prefix += kKeySeparator;
  return prefix;
}

// A failed stat counts as zero entries instead of failing the query.
uint64_t entries_of(const lmdb::Txn& txn, lmdb::Dbi db) {
  MDB_stat stat;
  return txn.stat(db, stat) == 0 ? stat.ms_entries : 0;
}

}  // namespace

CountMap LmdbBackend::predicate_counts() const {
  auto txn = require_env().begin_read();
  if (!txn) return {};
  // The counters ignore visibility. Once any predicate has a counter they answer alone, so claims
  // bulk-loaded afterwards are left out.
  CountMap counts = collect_counter_map(*txn, dbs.pred_id_counts);
  // Stores written only in bulk-load mode have no counters yet.
  if (counts.empty()) counts = count_dup_runs(*txn, dbs.predicate_idx);
  return counts;
}

CountMap LmdbBackend::source_id_counts() const {
  auto txn = require_env().begin_read();
  if (!txn) return {};
  // Counts the duplicate run under each source key of the index, so every stored claim counts
  // whatever the tombstones or the namespace filter hide.
  return count_dup_runs(*txn, dbs.source_idx);
}

std::vector<PredicateCount> LmdbBackend::entity_predicate_counts(std::string_view entity_id) const {
  auto txn = require_env().begin_read();
  if (!txn) return {};
  std::vector<PredicateCount> rows;
  // The counters are read only when nothing is hidden. An entity with no counter rows, or only
  // zero-count rows, leaves rows empty and falls through to counting its visible claims.
  if (counters_show_all()) {
    for_each_text_entry_under(*txn, dbs.entity_pred_counts, entity_prefix(entity_id),
                              [&](std::string_view predicate_id, std::string_view value) {
                                const auto count = count_of_value(value);
                                if (count && *count > 0) {
                                  rows.push_back({std::string(predicate_id), *count});
                                }
                              });
  }
  if (rows.empty()) {
    CountMap counts;
    // Lists the entity's claims whether it is subject or object; the tests count a claim with e as
    // object.
    const auto seqs = collect_dup_seqs(*txn, dbs.entity_claims_idx, entity_id);
    for (const ClaimSummary& summary : visible_summaries_by_seq(*txn, seqs)) {
      ++counts[summary.predicate_id];
    }
    for (auto& [predicate_id, count] : counts) rows.push_back({predicate_id, count});
  }
  sort_by_count(rows);
  return rows;
}

std::vector<SourceCount> LmdbBackend::entity_source_counts(std::string_view entity_id) const {
  auto txn = require_env().begin_read();
  if (!txn) return {};
  std::vector<SourceCount> rows;
  if (counters_show_all()) {
    for_each_text_entry_under(*txn, dbs.entity_src_counts, entity_prefix(entity_id),
                              [&](std::string_view source_id, std::string_view value) {
                                const auto pair = conf_pair_of_value(value);
                                // The zero check avoids 0 / 0. The average is sum / count: 0.5,
                                // 0.75 and 1.0 give 2.25 / 3 = 0.75.
                                if (pair && pair->count > 0) {
                                  rows.push_back({std::string(source_id), pair->count,
                                                  pair->sum / static_cast<double>(pair->count)});
                                }
                              });
  }
  if (rows.empty()) {
    SourceTotals totals;
    const auto seqs = collect_dup_seqs(*txn, dbs.entity_claims_idx, entity_id);
    for (const ClaimSummary& summary : visible_summaries_by_seq(*txn, seqs)) {
      // operator[] creates the entry at zero the first time a source is seen, and the binding then
      // updates it in place.
      auto& [count, sum] = totals[summary.source_id];
      ++count;
      sum += summary.confidence;
    }
    rows = average_source_counts(std::move(totals));
  }
  sort_by_count(rows);
  return rows;
}

// Ignores visibility and reads every entity_src_counts key as entity, separator and source. An
// entity qualifies when exactly one of its sources has a nonzero count and its total is at least
// min_claims.
std::vector<std::string> LmdbBackend::find_single_source_entities(size_t min_claims) const {
  auto txn = require_env().begin_read();
  if (!txn) return {};
  struct Sources {
    uint64_t total = 0;
    uint32_t count = 0;
  };
  std::unordered_map<std::string, Sources> per_entity;
  for_each_text_entry(*txn, dbs.entity_src_counts,
                      [&](std::string_view key, std::string_view value) {
                        const size_t separator = key.find(kKeySeparator);
                        if (separator == std::string_view::npos) return;
                        const auto count = conf_count_of_value(value);
                        if (!count || *count == 0) return;
                        // The key is cut at the first separator, so the entity id is everything
                        // before it.
                        Sources& sources = per_entity[std::string(key.substr(0, separator))];
                        sources.total += *count;
                        ++sources.count;
                      });
  std::vector<std::string> ids;
  for (auto& [entity_id, sources] : per_entity) {
    // With min_claims 2, "one" with 2 claims from s1 is kept, while x and y with 1 claim each and
    // "two" with two sources are dropped.
    if (sources.count == 1 && sources.total >= min_claims) ids.push_back(entity_id);
  }
  return ids;
}

StoreStats LmdbBackend::stats() const {
  auto txn = require_env().begin_read();
  if (!txn) return {};
  // total_claims and entity_count are raw entry counts, so tombstoned claims still count; the type
  // maps come from the counters.
  return {
      .total_claims = entries_of(*txn, dbs.claims),
      .entity_count = entries_of(*txn, dbs.entities),
      .entity_types = collect_counter_map(*txn, dbs.entity_type_counts),
      .predicate_types = collect_counter_map(*txn, dbs.pred_type_counts),
      .source_types = collect_counter_map(*txn, dbs.src_type_counts),
  };
}

}  // namespace quorix

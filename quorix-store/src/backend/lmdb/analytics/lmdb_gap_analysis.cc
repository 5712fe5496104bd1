// gap_analysis: the entities of one type that have claims of some, but not
// all, of the expected predicates, with the predicates each one lacks.
//
// When nothing is hidden and entity_pred_counts holds counters, the
// candidates are the ids registered under the type in entity_type_idx, and
// one counter lookup per candidate and expected predicate (a predicate
// listed twice is looked up, and missed, twice) tells what each has, through
// any claim that names it. Otherwise the visible summaries of the expected
// predicates are read, and an entity is a candidate when a claim records it
// with the type as its subject or object type.
#include <unordered_map>
#include <unordered_set>

#include "backend/lmdb/analytics/lmdb_counter_scans.h"
#include "backend/lmdb/layout/lmdb_dup_collect.h"
#include "backend/lmdb/lmdb_backend.h"
#include "model/answers/entity_gaps.h"

namespace quorix {
namespace {

// Whether entity_pred_counts has a readable first counter, which is how a
// store shows that its counters are kept.
bool counters_kept(const lmdb::Txn& txn, lmdb::Dbi entity_pred_counts) {
  auto cursor = lmdb::Cursor::open(txn, entity_pred_counts);
  lmdb::Entry entry;
  return cursor && cursor->first(entry) == 0 && !utf8_error(entry.key) &&
         count_of_value(entry.value).has_value();
}

std::vector<EntityGap> gaps_from_counters(const LmdbBackend& backend, const lmdb::Txn& txn,
                                          std::string_view entity_type,
                                          std::span<const std::string> expected_predicates) {
  std::vector<EntityGap> rows;
  std::string key;
  for (std::string& candidate :
       collect_dup_strings(txn, backend.dbs.entity_type_idx, entity_type)) {
    std::vector<std::string> missing;
    for (const std::string& predicate : expected_predicates) {
      key.assign(candidate).append(1, kKeySeparator).append(predicate);
      std::string_view value;
      const bool has = txn.get(backend.dbs.entity_pred_counts, key, value) == 0 &&
                       count_of_value(value).value_or(0) > 0;
      if (!has) missing.push_back(predicate);
    }
    if (!missing.empty() && missing.size() < expected_predicates.size()) {
      rows.push_back({std::move(candidate), std::move(missing)});
    }
  }
  return rows;
}

std::vector<EntityGap> gaps_from_summaries(const LmdbBackend& backend, const lmdb::Txn& txn,
                                           std::string_view entity_type,
                                           std::span<const std::string> expected_predicates) {
  const std::unordered_set<std::string> distinct(expected_predicates.begin(),
                                                 expected_predicates.end());
  std::unordered_map<std::string, std::unordered_set<std::string>> found;
  for (const std::string& predicate : distinct) {
    const auto seqs = collect_dup_seqs(txn, backend.dbs.predicate_idx, predicate);
    for (ClaimSummary& summary : backend.visible_summaries_by_seq(txn, seqs)) {
      if (summary.subject_type == entity_type) found[summary.subject_id].insert(predicate);
      if (summary.object_type == entity_type) found[summary.object_id].insert(predicate);
    }
  }
  // Every entity found has at least one expected predicate.
  return gaps_of_found(found, distinct);
}

}  // namespace

std::vector<EntityGap> LmdbBackend::gap_analysis(std::string_view entity_type,
                                                 std::span<const std::string> expected_predicates,
                                                 size_t limit) const {
  auto txn = require_env().begin_read();
  if (!txn) return {};
  std::vector<EntityGap> rows =
      counters_show_all() && counters_kept(*txn, dbs.entity_pred_counts)
          ? gaps_from_counters(*this, *txn, entity_type, expected_predicates)
          : gaps_from_summaries(*this, *txn, entity_type, expected_predicates);
  sort_and_limit_gaps(rows, limit);
  return rows;
}

}  // namespace quorix

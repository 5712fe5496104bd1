// find_contradictions: the (subject, object) pairs linked by claims of both
// predicates, with the claims and the average confidence under each.
//
// When nothing is hidden, pred_pair_counts answers: one prefix walk over
// pred_a's pairs and one lookup of pred_b's counter per pair. Claims written
// in bulk-load mode are then missing until the counters are rebuilt, and
// purged claims still count. When pred_a has no counter at all, or a
// namespace filter or tombstone hides claims, the visible summaries of both
// predicates are counted instead.
#include <utility>

#include "backend/lmdb/analytics/lmdb_counter_scans.h"
#include "backend/lmdb/layout/lmdb_dup_collect.h"
#include "backend/lmdb/lmdb_backend.h"
#include "model/answers/analytics_order.h"
#include "model/answers/contradiction_tally.h"

namespace quorix {
namespace {

double average(const ConfPair& pair) { return pair.sum / static_cast<double>(pair.count); }

Contradiction contradiction(std::string subject, std::string object, const ConfPair& a,
                            const ConfPair& b) {
  return {std::move(subject), std::move(object), a.count, b.count, average(a), average(b)};
}

struct PairTotals {
  std::string subject;
  std::string object;
  ConfPair a;
};

// The contradictions from pred_pair_counts; none when pred_a has no entry
// there, so that the caller counts the claims instead. A pred_pair_counts key
// is cut at kMaxPairKeyBytes: a cut object comes back shortened, a cut before
// the object gives no pair, and pred_b's key is looked up uncut.
std::optional<std::vector<Contradiction>> contradictions_from_counters(const lmdb::Txn& txn,
                                                                       lmdb::Dbi pair_counts,
                                                                       std::string_view pred_a,
                                                                       std::string_view pred_b) {
  std::string prefix(pred_a);
  prefix += kKeySeparator;
  bool answered = false;
  std::vector<PairTotals> pairs;
  for_each_text_entry_under(
      txn, pair_counts, prefix, [&](std::string_view rest, std::string_view value) {
        answered = true;
        const auto a = conf_pair_of_value(value);
        // A pair with no claim of pred_a is no contradiction
        // (and would average 0 / 0).
        if (!a || a->count == 0) return;
        const size_t separator = rest.find(kKeySeparator);
        if (separator == std::string_view::npos) return;
        pairs.push_back(
            {std::string(rest.substr(0, separator)), std::string(rest.substr(separator + 1)), *a});
      });
  if (!answered) return std::nullopt;

  std::vector<Contradiction> rows;
  std::string key;
  for (PairTotals& pair : pairs) {
    key.assign(pred_b).append(1, kKeySeparator).append(pair.subject);
    key.append(1, kKeySeparator).append(pair.object);
    std::string_view value;
    if (txn.get(pair_counts, key, value) != 0) continue;
    const auto b = conf_pair_of_value(value);
    if (!b || b->count == 0) continue;
    rows.push_back(contradiction(std::move(pair.subject), std::move(pair.object), pair.a, *b));
  }
  return rows;
}

// The contradictions among the visible claims of both predicates, from
// their summaries.
std::vector<Contradiction> contradictions_from_summaries(const LmdbBackend& backend,
                                                         const lmdb::Txn& txn,
                                                         std::string_view pred_a,
                                                         std::string_view pred_b) {
  const auto summaries_of = [&](std::string_view predicate) {
    return backend.visible_summaries_by_seq(
        txn, collect_dup_seqs(txn, backend.dbs.predicate_idx, predicate));
  };
  ContradictionTally tally;
  for (ClaimSummary& summary : summaries_of(pred_a)) {
    tally.add_a(std::move(summary.subject_id), std::move(summary.object_id), summary.confidence);
  }
  for (const ClaimSummary& summary : summaries_of(pred_b)) {
    tally.add_b(summary.subject_id, summary.object_id, summary.confidence);
  }
  return tally.rows();
}

}  // namespace

std::vector<Contradiction> LmdbBackend::find_contradictions(std::string_view pred_a,
                                                            std::string_view pred_b) const {
  auto txn = require_env().begin_read();
  if (!txn) return {};
  std::optional<std::vector<Contradiction>> rows;
  if (counters_show_all()) {
    rows = contradictions_from_counters(*txn, dbs.pred_pair_counts, pred_a, pred_b);
  }
  if (!rows) rows = contradictions_from_summaries(*this, *txn, pred_a, pred_b);
  sort_by_claim_total(*rows);
  return std::move(*rows);
}

}  // namespace quorix

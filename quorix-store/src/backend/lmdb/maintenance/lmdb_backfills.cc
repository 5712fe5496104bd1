// The three backfills: secondary tables filled for claims written before
// the table existed or in bulk-load mode. Each first tests whether its table
// already holds data and then does nothing; none removes an entry. Passes of
// tuning.claim_chunk records, each read in its own read transaction that
// ends before the pass's write transaction begins. The counter backfill
// skips a counter key LMDB cannot store (an id too long for it, let in by
// bulk-load mode) and counts it in a warning, so it still completes.
//
// Contexts: "begin_read", "begin_write", "commit"; pred ids:
// "iter predicate_idx", "put pred_id_counts"; summaries: "first claim",
// "last claim", "get first summary", "get last summary", "range claims",
// "read claim", "put claim_summaries"; counters: "range summaries",
// "read summary" and the increments' own (lmdb_counters.h).
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "backend/lmdb/env/lmdb_cursor.h"
#include "backend/lmdb/env/lmdb_error.h"
#include "backend/lmdb/layout/lmdb_claim_plan.h"
#include "backend/lmdb/layout/lmdb_counters.h"
#include "backend/lmdb/layout/lmdb_seq.h"
#include "backend/lmdb/lmdb_backend.h"
#include "model/base/log.h"
#include "model/records/claim_summary.h"
#include "model/records/record_codec.h"
#include "model/records/stored_claim.h"

namespace quorix {
namespace {

// A counter entry that reads: a text key and a value of at least 8 bytes.
bool readable_count(const lmdb::Entry& entry) {
  return entry.value.size() >= 8 && !utf8_error(entry.key);
}

// The number of readable entries of a count table; a failed scan ends the
// count where it failed.
uint64_t readable_count_entries(const lmdb::Txn& txn, lmdb::Dbi db) {
  auto cursor = lmdb::Cursor::open(txn, db);
  if (!cursor) return 0;
  uint64_t entries = 0;
  lmdb::Entry entry;
  for (int rc = cursor->first(entry); rc == 0; rc = cursor->next(entry)) {
    if (readable_count(entry)) ++entries;
  }
  return entries;
}

StoreResult<uint64_t> seq_of_key(std::string_view key, std::string_view context) {
  const auto seq = decode_seq(key);
  if (!seq) {
    return unexpected(decoding_error_with_context(
        context, "a sequence number key has 8 bytes, found " + std::to_string(key.size())));
  }
  return *seq;
}

// Whether claims is empty or its first and last claims both have a summary.
StoreResult<bool> summaries_present(const lmdb::Txn& txn, const LmdbDatabases& dbs) {
  auto cursor = lmdb::Cursor::open(txn, dbs.claims);
  if (!cursor) return unexpected(lmdb_error_with_context("first claim", cursor.error()));
  lmdb::Entry first, last;
  int rc = cursor->first(first);
  if (rc == MDB_NOTFOUND) return true;
  if (rc != 0) return unexpected(lmdb_error_with_context("first claim", rc));
  const std::string first_key(first.key);
  rc = cursor->last(last);
  if (rc == MDB_NOTFOUND) return true;
  if (rc != 0) return unexpected(lmdb_error_with_context("last claim", rc));
  std::string_view summary;
  rc = txn.get(dbs.claim_summaries, first_key, summary);
  if (rc != 0 && rc != MDB_NOTFOUND) return unexpected(lmdb_error_with_context("get first summary", rc));
  const bool first_present = rc == 0;
  rc = txn.get(dbs.claim_summaries, last.key, summary);
  if (rc != 0 && rc != MDB_NOTFOUND) return unexpected(lmdb_error_with_context("get last summary", rc));
  return first_present && rc == 0;
}

using SummarySlot = std::pair<uint64_t, ClaimSummary>;

// Up to `chunk` summaries of the decodable claims from `start` on.
StoreResult<std::vector<SummarySlot>> collect_claim_summaries(const lmdb::Environment& env,
                                                              const LmdbDatabases& dbs,
                                                              uint64_t start, uint64_t chunk) {
  auto txn = env.begin_read();
  if (!txn) return unexpected(lmdb_error_with_context("begin_read", txn.error()));
  auto cursor = lmdb::Cursor::open(*txn, dbs.claims);
  if (!cursor) return unexpected(lmdb_error_with_context("range claims", cursor.error()));
  std::vector<SummarySlot> slots;
  slots.reserve(chunk);
  lmdb::Entry entry;
  int rc = cursor->set_range(SeqBytes(start), entry);
  while (rc == 0) {
    auto seq = seq_of_key(entry.key, "read claim");
    if (!seq) return unexpected(std::move(seq).error());
    if (auto claim = decode_stored_claim(entry.value)) {
      slots.emplace_back(*seq, ClaimSummary::from_claim(*claim));
      if (slots.size() == chunk) break;
    }
    rc = cursor->next(entry);
  }
  if (rc != 0 && rc != MDB_NOTFOUND) return unexpected(lmdb_error_with_context("read claim", rc));
  return slots;
}

struct SummaryPass {
  std::vector<ClaimSummary> summaries;
  uint64_t last_seq = 0;  // key of the last entry seen
};

// Up to `chunk` decodable summaries from `start` on.
StoreResult<SummaryPass> collect_stored_summaries(const lmdb::Environment& env,
                                                  const LmdbDatabases& dbs, uint64_t start,
                                                  uint64_t chunk) {
  auto txn = env.begin_read();
  if (!txn) return unexpected(lmdb_error_with_context("begin_read", txn.error()));
  auto cursor = lmdb::Cursor::open(*txn, dbs.claim_summaries);
  if (!cursor) return unexpected(lmdb_error_with_context("range summaries", cursor.error()));
  SummaryPass pass;
  pass.summaries.reserve(chunk);
  lmdb::Entry entry;
  int rc = cursor->set_range(SeqBytes(start), entry);
  while (rc == 0) {
    auto seq = seq_of_key(entry.key, "read summary");
    if (!seq) return unexpected(std::move(seq).error());
    pass.last_seq = *seq;
    if (auto summary = decode_claim_summary(entry.value)) {
      pass.summaries.push_back(std::move(*summary));
      if (pass.summaries.size() == chunk) break;
    }
    rc = cursor->next(entry);
  }
  if (rc != 0 && rc != MDB_NOTFOUND) return unexpected(lmdb_error_with_context("read summary", rc));
  return pass;
}

// The analytics counter steps a claim with the summary's ids, source and
// confidence would take on the write path; returns the number of steps
// skipped because LMDB cannot store their key.
StoreResult<uint64_t> count_summary(lmdb::WriteTxn& txn, const LmdbDatabases& dbs,
                                    const ClaimSummary& summary, size_t max_key_bytes) {
  Claim claim;
  claim.subject.id = summary.subject_id;
  claim.object.id = summary.object_id;
  claim.predicate.id = summary.predicate_id;
  claim.provenance.source_id = summary.source_id;
  KeyArena arena;
  const ClaimPlan plan(claim, /*bulk_load_mode=*/false, arena);
  uint64_t skipped = 0;
  for (const ClaimStep& step : plan.steps()) {
    const bool plain_count = step.db == ClaimDb::EntityPredCounts;
    if (!plain_count && step.db != ClaimDb::EntitySrcCounts && step.db != ClaimDb::PredPairCounts) {
      continue;
    }
    if (!lmdb_accepts_key(step.key, max_key_bytes)) {
      ++skipped;
      continue;
    }
    const lmdb::Dbi db = claim_db_handle(dbs, step.db);
    auto counted = plain_count ? increment_counter(txn, db, step.key)
                               : increment_conf_counter(txn, db, step.key, summary.confidence);
    if (!counted) return unexpected(std::move(counted).error());
  }
  return skipped;
}

}  // namespace

StoreResult<uint64_t> LmdbBackend::backfill_pred_id_counts() {
  const lmdb::Environment& environment = require_env_short();
  {
    auto txn = environment.begin_read();
    if (!txn) return unexpected(lmdb_error_with_context("begin_read", txn.error()));
    if (const uint64_t ids = readable_count_entries(*txn, dbs.pred_id_counts)) return ids;
  }
  std::map<std::string, uint64_t> counts;
  {
    auto txn = environment.begin_read();
    if (!txn) return unexpected(lmdb_error_with_context("begin_read", txn.error()));
    auto cursor = lmdb::Cursor::open(*txn, dbs.predicate_idx);
    if (!cursor) return unexpected(lmdb_error_with_context("iter predicate_idx", cursor.error()));
    lmdb::Entry entry;
    // A cursor cannot move past a failed read, so one ends the scan.
    for (int rc = cursor->first(entry); rc == 0; rc = cursor->next(entry)) {
      counts[std::string(entry.key)] += 1;
    }
  }
  auto txn = environment.begin_write();
  if (!txn) return unexpected(lmdb_error_with_context("begin_write", txn.error()));
  for (const auto& [predicate_id, count] : counts) {
    const auto value = count_bytes(count);
    if (const int rc = txn->put(dbs.pred_id_counts, predicate_id, {value.data(), value.size()})) {
      return unexpected(lmdb_error_with_context("put pred_id_counts", rc));
    }
  }
  if (const int rc = txn->commit()) return unexpected(lmdb_error_with_context("commit", rc));
  return uint64_t{counts.size()};
}

StoreResult<uint64_t> LmdbBackend::backfill_claim_summaries() {
  const lmdb::Environment& environment = require_env_short();
  {
    auto txn = environment.begin_read();
    if (!txn) return unexpected(lmdb_error_with_context("begin_read", txn.error()));
    auto present = summaries_present(*txn, dbs);
    if (!present) return unexpected(std::move(present).error());
    if (*present) return uint64_t{0};
  }
  const uint64_t chunk = tuning.claim_chunk;
  uint64_t start = 0;
  uint64_t total = 0;
  while (true) {
    auto slots = collect_claim_summaries(environment, dbs, start, chunk);
    if (!slots) return unexpected(std::move(slots).error());
    if (slots->empty()) return total;
    auto txn = environment.begin_write();
    if (!txn) return unexpected(lmdb_error_with_context("begin_write", txn.error()));
    for (const auto& [seq, summary] : *slots) {
      if (const int rc = txn->put(dbs.claim_summaries, SeqBytes(seq), encode_record(summary))) {
        return unexpected(lmdb_error_with_context("put claim_summaries", rc));
      }
    }
    if (const int rc = txn->commit()) return unexpected(lmdb_error_with_context("commit", rc));
    total += slots->size();
    if (slots->size() < chunk) return total;
    start = slots->back().first + 1;
  }
}

StoreResult<uint64_t> LmdbBackend::backfill_analytics_counters() {
  const lmdb::Environment& environment = require_env_short();
  {
    auto txn = environment.begin_read();
    if (!txn) return unexpected(lmdb_error_with_context("begin_read", txn.error()));
    auto cursor = lmdb::Cursor::open(*txn, dbs.entity_pred_counts);
    lmdb::Entry first;
    if (cursor && cursor->first(first) == 0 && readable_count(first)) return uint64_t{0};
  }
  const auto max_key_bytes = static_cast<size_t>(mdb_env_get_maxkeysize(environment.raw()));
  const uint64_t chunk = tuning.claim_chunk;
  uint64_t start = 0;
  uint64_t total = 0;
  uint64_t skipped = 0;
  while (true) {
    auto pass = collect_stored_summaries(environment, dbs, start, chunk);
    if (!pass) return unexpected(std::move(pass).error());
    if (pass->summaries.empty()) break;
    auto txn = environment.begin_write();
    if (!txn) return unexpected(lmdb_error_with_context("begin_write", txn.error()));
    for (const ClaimSummary& summary : pass->summaries) {
      auto counted = count_summary(*txn, dbs, summary, max_key_bytes);
      if (!counted) return unexpected(std::move(counted).error());
      skipped += *counted;
    }
    if (const int rc = txn->commit()) return unexpected(lmdb_error_with_context("commit", rc));
    total += pass->summaries.size();
    if (pass->summaries.size() < chunk) break;
    start = pass->last_seq + 1;
  }
  if (skipped > 0) {
    log_warn(kLmdbLogTarget,
             "backfill_analytics_counters: skipped {} counter keys LMDB cannot store", skipped);
  }
  return total;
}

}  // namespace quorix

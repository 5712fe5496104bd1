// purge_source and clear_aliases.
//
// A purge deletes four entries per claim (claims, claim_id_idx,
// claim_summaries, and the status override, so that a claim inserted later
// under the same id starts with its own status) and leaves every other
// index and counter naming the purged seqs; readers skip seqs whose claim is gone. Such a seq must never
// name a new claim, or the stale entries would attach it to the purged
// claims' entities, source and predicate (and a later purge of the source
// would delete it). Reopening derives the counter from the last claims key,
// which a purge may remove, so each chunk raises the persisted "next_seq"
// past its purged seqs in the same transaction as the deletes.
//
// A chunk that deletes an alias claim (and every chunk after it) also
// deletes the stored alias table and its mark, in the same transaction: a
// crash before the rebuild at the end, or another store's flush between
// two chunks, must not keep a table that still holds the purged claims'
// links; with no table stored, the next open or flush rebuilds it from
// the claims.
//
// clear_aliases rebuilds the table from every alias claim inside the write
// transaction of the flush that stores it (flush_meta_with), so a failure
// leaves the table, in memory and stored, as it was.
//
// A delete that fails is passed over, unless it ended the chunk's
// transaction: then the chunk ends with that first failure ("purge
// delete"), uncommitted, and the chunks before it stay purged.
//
// Contexts: "purge read_txn", "purge source_idx iter", "purge source_idx
// item", "purge write_txn", "purge delete", "get next_seq", "put next_seq",
// "purge commit", "purge aliases"; clear_aliases: those of flush_meta and
// "read alias claims".
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/lmdb/env/lmdb_cursor.h"
#include "backend/lmdb/env/lmdb_error.h"
#include "backend/lmdb/layout/lmdb_dup_collect.h"
#include "backend/lmdb/layout/lmdb_seq.h"
#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/meta/lmdb_meta_blobs.h"
#include "model/base/log.h"
#include "model/base/predicates.h"
#include "model/records/stored_claim.h"

namespace quorix {
namespace {

StoreResult<std::vector<uint64_t>> source_seqs(const lmdb::Environment& env, lmdb::Dbi source_idx,
                                               std::string_view source_id) {
  auto txn = env.begin_read();
  if (!txn) return unexpected(lmdb_error_with_context("purge read_txn", txn.error()));
  auto values = lmdb::DupValues::open(*txn, source_idx, source_id);
  if (!values) return unexpected(lmdb_error_with_context("purge source_idx iter", values.error()));
  std::vector<uint64_t> seqs;
  std::string_view value;
  int rc;
  while ((rc = values->next(value)) == 0) {
    const auto seq = decode_seq(value);
    if (!seq) {
      return unexpected(decoding_error_with_context(
          "purge source_idx item", "a sequence number has 8 bytes, found " + std::to_string(value.size())));
    }
    seqs.push_back(*seq);
  }
  if (rc != MDB_NOTFOUND) return unexpected(lmdb_error_with_context("purge source_idx item", rc));
  return seqs;
}

// The error of a delete that ended the chunk's transaction (in a full map
// LMDB finds no page to write); none for one that succeeded, found nothing
// or failed without ending it (a key LMDB cannot hold), which the purge
// passes over. Without it the purge would go on in the ended transaction
// and report the MDB_BAD_TXN of a later step instead of the cause.
std::optional<StoreError> failure_that_ended(const lmdb::WriteTxn& txn, int delete_rc) {
  if (delete_rc == 0 || delete_rc == MDB_NOTFOUND || !txn.ended_by_failure()) return std::nullopt;
  StoreError error = lmdb_error_with_context("purge delete", delete_rc);
  if (delete_rc == MDB_MAP_FULL) {
    error.detail += " (close and reopen the store, which sizes its map from the data file again, "
                    "or compact it)";
  }
  return error;
}

// Raises the stored next_seq to at least `floor` and returns it; writes
// only when it was lower.
StoreResult<uint64_t> raise_stored_next_seq(lmdb::WriteTxn& txn, lmdb::Dbi meta_blobs,
                                            uint64_t floor) {
  auto stored = read_stored_next_seq(txn, meta_blobs);
  if (!stored) return unexpected(std::move(stored).error());
  const uint64_t raised = never_lower_next_seq(*stored, floor);
  if (raised == stored->value_or(0)) return raised;
  if (auto put = put_stored_next_seq(txn, meta_blobs, raised); !put) {
    return unexpected(std::move(put).error());
  }
  return raised;
}

}  // namespace

StoreResult<uint64_t> LmdbBackend::purge_source(std::string_view source_id) {
  if (read_only) return unexpected(StoreError::read_only());
  const lmdb::Environment& environment = require_env();
  auto seqs = source_seqs(environment, dbs.source_idx, source_id);
  if (!seqs) return unexpected(std::move(seqs).error());
  uint64_t purged = 0;
  bool alias_claim_purged = false;
  std::vector<std::string> purged_ids;
  const size_t chunk = tuning.small_chunk;
  for (size_t begin = 0; begin < seqs->size(); begin += chunk) {
    const size_t end = std::min(seqs->size(), begin + chunk);
    auto txn = environment.begin_write();
    if (!txn) return unexpected(lmdb_error_with_context("purge write_txn", txn.error()));
    purged_ids.clear();
    uint64_t seq_floor = next_seq;
    for (size_t i = begin; i < end; ++i) {
      const SeqBytes key((*seqs)[i]);
      std::string_view value;
      if (txn->get(dbs.claims, key, value) != 0) continue;
      const auto claim = decode_stored_claim(value);
      if (!claim) continue;
      const std::pair<lmdb::Dbi, std::string_view> entries[] = {
          {dbs.claims, key},
          {dbs.claim_id_idx, claim->claim_id},
          {dbs.claim_summaries, key},
          {dbs.status_overrides, claim->claim_id}};
      for (const auto& [db, entry_key] : entries) {
        auto ended = failure_that_ended(*txn, txn->del(db, entry_key));
        if (ended) return unexpected(std::move(*ended));
      }
      alias_claim_purged = alias_claim_purged || is_alias_predicate(claim->predicate.id);
      seq_floor = std::max(seq_floor, (*seqs)[i] + 1);
      purged_ids.push_back(claim->claim_id);
    }
    if (!purged_ids.empty()) {
      auto raised = raise_stored_next_seq(*txn, dbs.meta_blobs, seq_floor);
      if (!raised) return unexpected(std::move(raised).error());
      seq_floor = *raised;
    }
    // From the chunk that deletes the first alias claim on.
    if (alias_claim_purged) {
      auto dropped = delete_alias_table(*txn, dbs.meta_blobs);
      if (!dropped) return unexpected(std::move(dropped).error());
    }
    if (const int rc = txn->commit()) return unexpected(lmdb_error_with_context("purge commit", rc));
    next_seq = std::max(next_seq, seq_floor);
    for (const std::string& claim_id : purged_ids) tombstoned.erase(claim_id);
    purged += purged_ids.size();
  }
  if (alias_claim_purged) {
    log_info(kLmdbLogTarget, "purge_source: {} claims purged, rebuilding aliases",
             kSameAsPredicate);
    if (auto rebuilt = clear_aliases(); !rebuilt) return unexpected(std::move(rebuilt).error());
  }
  return purged;
}

StoreResult<void> LmdbBackend::clear_aliases() {
  if (read_only) return unexpected(StoreError::read_only());
  require_env_short();
  // Every stored alias claim counts, tombstoned or not.
  return flush_meta_with(AliasFlush::Rebuild);
}

}  // namespace quorix

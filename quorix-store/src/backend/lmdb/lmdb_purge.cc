// purge_source and clear_aliases.
//
// A purge deletes three entries per claim (claims, claim_id_idx,
// claim_summaries) and leaves every other index and counter naming the
// purged seqs; readers skip seqs whose claim is gone. Such a seq must never
// name a new claim, or the stale entries would attach it to the purged
// claims' entities, source and predicate (and a later purge of the source
// would delete it). Reopening derives the counter from the last claims key,
// which a purge may remove, so each chunk raises the persisted "next_seq"
// past its purged seqs in the same transaction as the deletes.
//
// Contexts: "purge read_txn", "purge source_idx iter", "purge source_idx
// item", "purge write_txn", "get next_seq", "put next_seq", "purge commit",
// "clear_aliases read".
#include <algorithm>
#include <string>
#include <vector>

#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/lmdb_cursor.h"
#include "backend/lmdb/lmdb_dup_collect.h"
#include "backend/lmdb/lmdb_error.h"
#include "backend/lmdb/lmdb_seq.h"
#include "model/log.h"
#include "model/stored_claim.h"

namespace quorix {
namespace {

constexpr std::string_view kSameAs = "same_as";
constexpr std::string_view kNextSeqKey = "next_seq";  // meta_blobs, u64 little-endian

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

// Raises the stored next_seq to at least `floor` (it is never lowered).
StoreResult<uint64_t> raise_stored_next_seq(lmdb::WriteTxn& txn, lmdb::Dbi meta_blobs,
                                            uint64_t floor) {
  std::string_view stored;
  const int rc = txn.get(meta_blobs, kNextSeqKey, stored);
  if (rc != 0 && rc != MDB_NOTFOUND) return unexpected(lmdb_error_with_context("get next_seq", rc));
  uint64_t value = 0;
  if (rc == 0 && stored.size() >= 8) {
    for (size_t i = 0; i < 8; ++i) value |= uint64_t{static_cast<uint8_t>(stored[i])} << (8 * i);
  }
  if (value >= floor) return value;
  std::string bytes(8, '\0');
  for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<char>((floor >> (8 * i)) & 0xff);
  if (const int put_rc = txn.put(meta_blobs, kNextSeqKey, bytes)) {
    return unexpected(lmdb_error_with_context("put next_seq", put_rc));
  }
  return floor;
}

}  // namespace

StoreResult<uint64_t> LmdbBackend::purge_source(std::string_view source_id) {
  if (read_only) return unexpected(StoreError::read_only());
  const lmdb::Environment& environment = require_env();
  auto seqs = source_seqs(environment, dbs.source_idx, source_id);
  if (!seqs) return unexpected(std::move(seqs).error());
  uint64_t purged = 0;
  bool same_as_purged = false;
  const size_t chunk = tuning.small_chunk;
  for (size_t begin = 0; begin < seqs->size(); begin += chunk) {
    const size_t end = std::min(seqs->size(), begin + chunk);
    auto txn = environment.begin_write();
    if (!txn) return unexpected(lmdb_error_with_context("purge write_txn", txn.error()));
    uint64_t chunk_purged = 0;
    uint64_t seq_floor = next_seq;
    for (size_t i = begin; i < end; ++i) {
      const SeqBytes key((*seqs)[i]);
      std::string_view value;
      if (txn->get(dbs.claims, key, value) != 0) continue;
      const auto claim = decode_stored_claim(value);
      if (!claim) continue;
      (void)txn->del(dbs.claims, key);
      (void)txn->del(dbs.claim_id_idx, claim->claim_id);
      (void)txn->del(dbs.claim_summaries, key);
      same_as_purged = same_as_purged || claim->predicate.id == kSameAs;
      seq_floor = std::max(seq_floor, (*seqs)[i] + 1);
      ++chunk_purged;
    }
    if (chunk_purged > 0) {
      auto raised = raise_stored_next_seq(*txn, dbs.meta_blobs, seq_floor);
      if (!raised) return unexpected(std::move(raised).error());
      seq_floor = *raised;
    }
    if (const int rc = txn->commit()) return unexpected(lmdb_error_with_context("purge commit", rc));
    next_seq = std::max(next_seq, seq_floor);
    purged += chunk_purged;
  }
  if (same_as_purged) {
    log_info(kLmdbLogTarget, "purge_source: same_as claims purged, rebuilding aliases");
    if (auto rebuilt = clear_aliases(); !rebuilt) return unexpected(std::move(rebuilt).error());
  }
  return purged;
}

StoreResult<void> LmdbBackend::clear_aliases() {
  if (read_only) return unexpected(StoreError::read_only());
  aliases = UnionFind();
  aliases_dirty = true;
  if (auto flushed = flush_meta(); !flushed) return flushed;
  std::vector<Claim> same_as_claims;
  {
    auto txn = require_env().begin_read();
    if (!txn) return unexpected(lmdb_error_with_context("clear_aliases read", txn.error()));
    const auto seqs = collect_dup_seqs(*txn, dbs.predicate_idx, kSameAs);
    same_as_claims = fetch_claims_by_seq(*txn, seqs);
  }
  // Every stored same_as claim joins, tombstoned or not; not_same_as splits
  // are not replayed.
  for (const Claim& claim : same_as_claims) aliases.unite(claim.subject.id, claim.object.id);
  if (!same_as_claims.empty()) aliases_dirty = true;
  return flush_meta();
}

}  // namespace quorix

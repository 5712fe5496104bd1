// Claim queries by key: one claim by its id, its provenance chain, the
// claims under one secondary-index key, and the counts that read no claim.
#include "backend/lmdb/env/lmdb_cursor.h"
#include "backend/lmdb/layout/lmdb_dup_collect.h"
#include "backend/lmdb/layout/lmdb_seq.h"
#include "backend/lmdb/lmdb_backend.h"

namespace quorix {
namespace {

// The status a status_overrides byte stands for; bytes past the last status
// read as active.
ClaimStatus status_from_override_byte(char byte) {
  return claim_status_from_index(static_cast<uint8_t>(byte)).value_or(ClaimStatus::Active);
}

}  // namespace

std::optional<Claim> LmdbBackend::stored_claim_by_id(const lmdb::Txn& txn,
                                                     std::string_view claim_id) const {
  std::string_view seq_bytes;
  if (txn.get(dbs.claim_id_idx, claim_id, seq_bytes) != 0) return std::nullopt;
  const auto seq = decode_seq(seq_bytes);
  if (!seq) return std::nullopt;
  return fetch_claim(txn, *seq);
}

std::optional<Claim> LmdbBackend::get_claim(std::string_view claim_id) const {
  auto txn = require_env().begin_read();
  if (!txn) return std::nullopt;
  auto claim = stored_claim_by_id(*txn, claim_id);
  if (!claim) return std::nullopt;
  std::string_view status_byte;
  if (txn->get(dbs.status_overrides, claim_id, status_byte) == 0 && !status_byte.empty()) {
    claim->status = status_from_override_byte(status_byte[0]);
  }
  apply_tombstone_overlay(*claim);
  return claim;
}

std::vector<std::string> LmdbBackend::get_claim_provenance_chain(std::string_view claim_id) const {
  auto txn = require_env().begin_read();
  if (!txn) return {};
  auto claim = stored_claim_by_id(*txn, claim_id);
  if (!claim) return {};
  return std::move(claim->provenance.chain);
}

std::vector<Claim> LmdbBackend::claims_by_index_key(lmdb::Dbi index, std::string_view key) const {
  return claims_by_index_key_records(index, key).to_claims();
}

ClaimRecords LmdbBackend::claims_by_index_key_records(lmdb::Dbi index,
                                                      std::string_view key) const {
  auto txn = require_env().begin_read();
  if (!txn) return {};
  return visible_records_by_seq(*txn, collect_dup_seqs(*txn, index, key));
}

uint64_t LmdbBackend::count_claims() const {
  auto txn = require_env().begin_read();
  if (!txn) return 0;
  MDB_stat stat;
  if (txn->stat(dbs.claims, stat) != 0) return 0;
  return stat.ms_entries;
}

uint32_t LmdbBackend::corroboration_count(std::string_view content_id) const {
  auto txn = require_env().begin_read();
  if (!txn) return 1;
  auto cursor = lmdb::Cursor::open(*txn, dbs.content_id_idx);
  if (!cursor) return 0;
  // LMDB keeps the number of a key's duplicates: no walk, no decoding.
  lmdb::Entry entry;
  size_t count = 0;
  if (cursor->set_key(content_id, entry) != 0 || cursor->count_dups(count) != 0) return 0;
  return static_cast<uint32_t>(count);
}

}  // namespace quorix

// The meta_blobs state: the schema stamp, the persisted sequence counter,
// the metadata, and the flush that writes them back with the alias table
// (lmdb_alias_state.h settles that one). The keys and encodings are those
// of lmdb_meta_blobs.h.
#include <algorithm>
#include <optional>
#include <string>

#include "backend/lmdb/env/lmdb_cursor.h"
#include "backend/lmdb/env/lmdb_error.h"
#include "backend/lmdb/layout/lmdb_seq.h"
#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/meta/lmdb_alias_state.h"
#include "backend/lmdb/meta/lmdb_meta_blobs.h"

namespace quorix {
namespace {

// The last key of claims plus one; 0 when claims is empty.
StoreResult<uint64_t> claims_end(const lmdb::Txn& txn, lmdb::Dbi claims) {
  auto cursor = lmdb::Cursor::open(txn, claims);
  if (!cursor) return unexpected(lmdb_error_with_context("claims last", cursor.error()));
  lmdb::Entry last;
  const int rc = cursor->last(last);
  if (rc == MDB_NOTFOUND) return uint64_t{0};
  if (rc != 0) return unexpected(lmdb_error_with_context("claims last", rc));
  // A last key that is not a sequence number fails the whole read instead of being skipped, so
  // every read_next_seq caller, the open included, fails with it.
  const auto seq = decode_seq(last.key);
  if (!seq) {
    return unexpected(decoding_error_with_context(
        "claims last", "a sequence number key has 8 bytes, found " + std::to_string(last.key.size())));
  }
  // One past the last key: a claim stored under 9 makes the end 10.
  return *seq + 1;
}

}  // namespace

// Takes the larger of the stored counter (absent counts as 0) and the end of claims, because
// either can run ahead. A purge at the end leaves the counter above the claims; claims written
// without a flushed counter leave it below. Stored 50 with last claim 9 gives 50; no counter with
// last claim 9 gives 10.
StoreResult<uint64_t> LmdbBackend::read_next_seq(const lmdb::Txn& txn, const LmdbDatabases& dbs) {
  auto stored = read_stored_next_seq(txn, dbs.meta_blobs);
  if (!stored) return unexpected(std::move(stored).error());
  auto derived = claims_end(txn, dbs.claims);
  if (!derived) return derived;
  return std::max(stored->value_or(0), *derived);
}

// Combines this store's in-memory counter with what the caller's transaction sees on disk, so the
// number is free against both: next_seq 3 with claim 9 present gives 10, and next_seq 20 gives 20.
StoreResult<uint64_t> LmdbBackend::next_free_seq(const lmdb::Txn& txn) const {
  auto on_disk = read_next_seq(txn, dbs);
  if (!on_disk) return on_disk;
  return std::max(next_seq, *on_disk);
}

StoreResult<std::optional<UnionFind>> LmdbBackend::load_aliases(const lmdb::Txn& txn,
                                                                lmdb::Dbi meta_blobs) {
  auto bytes = read_alias_table_bytes(txn, meta_blobs);
  if (!bytes) return unexpected(std::move(bytes).error());
  // A missing key is success with no table; bytes that do not decode also give none, logged,
  // rather than an error.
  if (!*bytes) return std::optional<UnionFind>();
  return decode_stored_alias_table(**bytes);
}

StoreResult<std::optional<MetadataStore>> LmdbBackend::load_metadata(const lmdb::Txn& txn,
                                                                     lmdb::Dbi meta_blobs) {
  auto bytes = read_metadata_bytes(txn, meta_blobs);
  if (!bytes) return unexpected(std::move(bytes).error());
  if (!*bytes) return std::optional<MetadataStore>();
  return decode_stored_metadata(**bytes);
}

// Reads the stamp first and opens a write transaction only when the stamp is missing or below
// kSchemaVersion; a stamp above kSchemaVersion counts as stamped and is never lowered.
StoreResult<void> LmdbBackend::ensure_schema_version() const {
  const lmdb::Environment& environment = require_env();
  {
    auto txn = environment.begin_read();
    if (!txn) return unexpected(lmdb_error_with_context("begin_read", txn.error()));
    auto stored = read_schema_stamp(*txn, dbs.meta_blobs);
    if (!stored) return unexpected(std::move(stored).error());
    const bool stamped = *stored && **stored >= kSchemaVersion;
    if (const int commit_rc = txn->commit()) return unexpected(lmdb_error_with_context("commit", commit_rc));
    // The read transaction ends with this block, before the write one begins.
    if (stamped) return {};
  }
  auto txn = environment.begin_write();
  if (!txn) return unexpected(lmdb_error_with_context("begin_write", txn.error()));
  if (auto put = put_schema_stamp(*txn, dbs.meta_blobs, kSchemaVersion); !put) return put;
  if (const int rc = txn->commit()) return unexpected(lmdb_error_with_context("commit", rc));
  return {};
}

uint32_t LmdbBackend::schema_version() const {
  const lmdb::Environment& environment = require_env();
  auto txn = environment.begin_read();
  // Any failure, like a missing stamp, reports kUnstampedSchemaVersion instead of an error.
  if (!txn) return kUnstampedSchemaVersion;
  const auto stored = read_schema_stamp(*txn, dbs.meta_blobs);
  return stored ? stored->value_or(kUnstampedSchemaVersion) : kUnstampedSchemaVersion;
}

StoreResult<void> LmdbBackend::flush_meta() { return flush_meta_with(AliasFlush::WhenDirty); }

StoreResult<void> LmdbBackend::flush_meta_with(AliasFlush aliases_flush) {
  // A Rebuild request stores the aliases even when they are clean; with nothing to store the flush
  // returns before require_env_short, so it needs no open environment.
  const bool store_aliases = alias_state_->dirty() || aliases_flush == AliasFlush::Rebuild;
  if (!store_aliases && !metadata_dirty) return {};
  const lmdb::Environment& environment = require_env_short();
  auto txn = environment.begin_write();
  if (!txn) return unexpected(lmdb_error_with_context("begin_write", txn.error()));
  std::optional<LmdbAliasState::Settled> aliases_stored;
  if (store_aliases) {
    auto stored = alias_state_->store_settled(*this, *txn, aliases_flush);
    if (!stored) return unexpected(std::move(stored).error());
    aliases_stored = std::move(*stored);
  }
  if (metadata_dirty) {
    if (auto put = put_metadata(*txn, dbs.meta_blobs, metadata); !put) return put;
  }
  // The counter is reread inside this write transaction, so a value another writer raised since
  // open is seen and not overwritten with a lower one. It is written on every flush, even one for
  // metadata alone.
  auto stored = read_stored_next_seq(*txn, dbs.meta_blobs);
  if (!stored) return unexpected(std::move(stored).error());
  const uint64_t flushed_seq = never_lower_next_seq(*stored, next_seq);
  if (auto put = put_stored_next_seq(*txn, dbs.meta_blobs, flushed_seq); !put) return put;
  if (const int rc = txn->commit()) return unexpected(lmdb_error_with_context("commit", rc));
  // In-memory state changes only after the commit succeeds: any earlier failure returns with the
  // dirty flags still set and next_seq untouched, so the next flush redoes all of the work.
  next_seq = flushed_seq;
  if (aliases_stored) alias_state_->adopt(std::move(*aliases_stored), flushed_seq);
  metadata_dirty = false;
  return {};
}

StoreResult<void> LmdbBackend::store_metadata() {
  // Without an environment this reports success without writing and leaves metadata_dirty set;
  // unlike flush_meta it writes the metadata alone, not the counter or the aliases.
  if (!env) return {};
  auto txn = env->begin_write();
  if (!txn) return unexpected(lmdb_error_with_context("begin_write", txn.error()));
  if (auto put = put_metadata(*txn, dbs.meta_blobs, metadata); !put) return put;
  if (const int rc = txn->commit()) return unexpected(lmdb_error_with_context("commit", rc));
  metadata_dirty = false;
  return {};
}

}  // namespace quorix

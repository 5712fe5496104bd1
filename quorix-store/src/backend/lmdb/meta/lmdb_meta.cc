// The meta_blobs entries: schema stamp, alias table, metadata and the
// persisted sequence counter.
//
// "aliases_next_seq" is written with every stored alias table: the end of
// claims when it was stored, so every alias claim below it is in the table
// and every one from it on is not (the flush rule, lmdb_alias_replay.cc).
// Claims committed after the last flush (a crash, or a store let go
// without close) are replayed from there at open.
#include <algorithm>
#include <functional>
#include <string>

#include "backend/lmdb/env/lmdb_cursor.h"
#include "backend/lmdb/env/lmdb_error.h"
#include "backend/lmdb/layout/lmdb_seq.h"
#include "backend/lmdb/lmdb_backend.h"
#include "model/base/log.h"

namespace quorix {
namespace {

constexpr std::string_view kSchemaVersionKey = "schema_version";
constexpr std::string_view kAliasesKey = "aliases";
constexpr std::string_view kMetadataKey = "metadata";
constexpr std::string_view kNextSeqKey = "next_seq";
constexpr std::string_view kAliasesMarkKey = "aliases_next_seq";

template <typename U>
std::string little_endian(U value) {
  std::string out(sizeof(U), '\0');
  for (size_t i = 0; i < sizeof(U); ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

// The integer in the first sizeof(U) bytes; none for a shorter value.
template <typename U>
std::optional<U> read_little_endian(std::string_view bytes) {
  if (bytes.size() < sizeof(U)) return std::nullopt;
  U value = 0;
  for (size_t i = 0; i < sizeof(U); ++i) value |= U{static_cast<uint8_t>(bytes[i])} << (8 * i);
  return value;
}

// meta_blobs "next_seq", or none when absent or too short.
StoreResult<std::optional<uint64_t>> stored_next_seq(const lmdb::Txn& txn, lmdb::Dbi meta_blobs) {
  std::string_view value;
  const int rc = txn.get(meta_blobs, kNextSeqKey, value);
  if (rc == MDB_NOTFOUND) return std::optional<uint64_t>();
  if (rc != 0) return unexpected(lmdb_error_with_context("get next_seq", rc));
  return read_little_endian<uint64_t>(value);
}

// The last key of claims plus one; 0 when claims is empty.
StoreResult<uint64_t> claims_end(const lmdb::Txn& txn, lmdb::Dbi claims) {
  auto cursor = lmdb::Cursor::open(txn, claims);
  if (!cursor) return unexpected(lmdb_error_with_context("claims last", cursor.error()));
  lmdb::Entry last;
  const int rc = cursor->last(last);
  if (rc == MDB_NOTFOUND) return uint64_t{0};
  if (rc != 0) return unexpected(lmdb_error_with_context("claims last", rc));
  const auto seq = decode_seq(last.key);
  if (!seq) {
    return unexpected(decoding_error_with_context(
        "claims last", "a sequence number key has 8 bytes, found " + std::to_string(last.key.size())));
  }
  return *seq + 1;
}

template <typename Record, typename Decode>
StoreResult<std::optional<Record>> load_blob(const lmdb::Txn& txn, lmdb::Dbi meta_blobs,
                                             std::string_view key, Decode decode) {
  std::string_view value;
  const int rc = txn.get(meta_blobs, key, value);
  if (rc == MDB_NOTFOUND) return std::optional<Record>();
  if (rc != 0) return unexpected(lmdb_error_with_context("get meta", rc));
  auto record = decode(value);
  if (!record) {
    log_warn(kLmdbLogTarget, "Failed to deserialize {}: {}", key, record.error().text);
    return std::optional<Record>();
  }
  return std::optional<Record>(std::move(*record));
}

}  // namespace

StoreResult<uint64_t> LmdbBackend::read_next_seq(const lmdb::Txn& txn, const LmdbDatabases& dbs) {
  auto stored = stored_next_seq(txn, dbs.meta_blobs);
  if (!stored) return unexpected(std::move(stored).error());
  auto derived = claims_end(txn, dbs.claims);
  if (!derived) return derived;
  return std::max(stored->value_or(0), *derived);
}

StoreResult<uint64_t> LmdbBackend::next_free_seq(const lmdb::Txn& txn) const {
  auto on_disk = read_next_seq(txn, dbs);
  if (!on_disk) return on_disk;
  return std::max(next_seq, *on_disk);
}

StoreResult<std::optional<UnionFind>> LmdbBackend::load_aliases(const lmdb::Txn& txn,
                                                                lmdb::Dbi meta_blobs) {
  return load_blob<UnionFind>(txn, meta_blobs, kAliasesKey, decode_union_find);
}

StoreResult<std::optional<MetadataStore>> LmdbBackend::load_metadata(const lmdb::Txn& txn,
                                                                     lmdb::Dbi meta_blobs) {
  return load_blob<MetadataStore>(txn, meta_blobs, kMetadataKey, decode_metadata_store);
}

StoreResult<std::optional<uint64_t>> LmdbBackend::read_aliases_mark(const lmdb::Txn& txn,
                                                                    lmdb::Dbi meta_blobs) {
  std::string_view value;
  const int rc = txn.get(meta_blobs, kAliasesMarkKey, value);
  if (rc == MDB_NOTFOUND) return std::optional<uint64_t>();
  if (rc != 0) return unexpected(lmdb_error_with_context("get meta", rc));
  return read_little_endian<uint64_t>(value);
}

StoreResult<void> LmdbBackend::ensure_schema_version() const {
  const lmdb::Environment& environment = require_env();
  {
    auto txn = environment.begin_read();
    if (!txn) return unexpected(lmdb_error_with_context("begin_read", txn.error()));
    std::string_view value;
    const int rc = txn->get(dbs.meta_blobs, kSchemaVersionKey, value);
    if (rc != 0 && rc != MDB_NOTFOUND) return unexpected(lmdb_error_with_context("get", rc));
    const auto stored = rc == 0 ? read_little_endian<uint32_t>(value) : std::nullopt;
    const bool stamped = stored && *stored >= kSchemaVersion;
    if (const int commit_rc = txn->commit()) return unexpected(lmdb_error_with_context("commit", commit_rc));
    if (stamped) return {};
  }
  auto txn = environment.begin_write();
  if (!txn) return unexpected(lmdb_error_with_context("begin_write", txn.error()));
  if (const int rc = txn->put(dbs.meta_blobs, kSchemaVersionKey, little_endian(kSchemaVersion))) {
    return unexpected(lmdb_error_with_context("put", rc));
  }
  if (const int rc = txn->commit()) return unexpected(lmdb_error_with_context("commit", rc));
  return {};
}

uint32_t LmdbBackend::schema_version() const {
  const lmdb::Environment& environment = require_env();
  auto txn = environment.begin_read();
  if (!txn) return kUnstampedSchemaVersion;
  std::string_view value;
  if (txn->get(dbs.meta_blobs, kSchemaVersionKey, value) != 0) return kUnstampedSchemaVersion;
  return read_little_endian<uint32_t>(value).value_or(kUnstampedSchemaVersion);
}

StoreResult<void> LmdbBackend::flush_meta() { return flush_meta_with(AliasFlush::WhenDirty); }

StoreResult<void> LmdbBackend::flush_meta_with(AliasFlush aliases_flush) {
  const bool store_aliases = aliases_dirty || aliases_flush == AliasFlush::Rebuild;
  if (!store_aliases && !metadata_dirty) return {};
  const lmdb::Environment& environment = require_env_short();
  auto txn = environment.begin_write();
  if (!txn) return unexpected(lmdb_error_with_context("begin_write", txn.error()));
  std::optional<UnionFind> settled;
  std::optional<AliasSync> synced;
  if (store_aliases) {
    // The flush rule (lmdb_alias_replay.cc): none when this store's own
    // table is the one to store.
    uint64_t end = 0;
    uint64_t claim_count = 0;
    auto table = settle_alias_table(*txn, aliases_flush, end, claim_count);
    if (!table) return unexpected(std::move(table).error());
    settled = std::move(*table);
    const std::string encoded = encode_record(settled ? *settled : aliases);
    if (const int rc = txn->put(dbs.meta_blobs, kAliasesKey, encoded)) {
      return unexpected(lmdb_error_with_context("put", rc));
    }
    if (const int rc = txn->put(dbs.meta_blobs, kAliasesMarkKey, little_endian(end))) {
      return unexpected(lmdb_error_with_context("put", rc));
    }
    synced = AliasSync{.stamp = {.stored = true,
                                 .mark = end,
                                 .size = encoded.size(),
                                 .hash = std::hash<std::string_view>{}(encoded)},
                       .sole_end = end,
                       .claim_count = claim_count};
  }
  if (metadata_dirty) {
    if (const int rc = txn->put(dbs.meta_blobs, kMetadataKey, encode_record(metadata))) {
      return unexpected(lmdb_error_with_context("put", rc));
    }
  }
  // Another store on this directory may have stored a larger counter since
  // this one loaded it; writing ours would let its numbers be given out again.
  auto stored = stored_next_seq(*txn, dbs.meta_blobs);
  if (!stored) return unexpected(std::move(stored).error());
  const uint64_t flushed_seq = std::max(next_seq, stored->value_or(0));
  if (const int rc = txn->put(dbs.meta_blobs, kNextSeqKey, little_endian(flushed_seq))) {
    return unexpected(lmdb_error_with_context("put next_seq", rc));
  }
  if (const int rc = txn->commit()) return unexpected(lmdb_error_with_context("commit", rc));
  next_seq = flushed_seq;
  if (synced) {
    // No claim lies between the end of claims and the counter now stored.
    synced->sole_end = std::max(*synced->sole_end, flushed_seq);
    alias_sync = *synced;
    if (settled) aliases = std::move(*settled);
    alias_reapplied.clear();
    aliases_dirty = false;
  }
  metadata_dirty = false;
  return {};
}

StoreResult<bool> LmdbBackend::store_aliases_mark() const {
  auto txn = require_env().begin_write();
  if (!txn) return unexpected(lmdb_error_with_context("begin_write", txn.error()));
  auto mark = read_aliases_mark(*txn, dbs.meta_blobs);
  if (!mark) return unexpected(std::move(mark).error());
  if (*mark) return false;  // another store has stored a table with its mark since
  if (const int rc = txn->put(dbs.meta_blobs, kAliasesMarkKey, little_endian(next_seq))) {
    return unexpected(lmdb_error_with_context("put", rc));
  }
  if (const int rc = txn->commit()) return unexpected(lmdb_error_with_context("commit", rc));
  return true;
}

StoreResult<void> LmdbBackend::store_metadata() {
  if (!env) return {};
  auto txn = env->begin_write();
  if (!txn) return unexpected(lmdb_error_with_context("begin_write", txn.error()));
  if (const int rc = txn->put(dbs.meta_blobs, kMetadataKey, encode_record(metadata))) {
    return unexpected(lmdb_error_with_context("put", rc));
  }
  if (const int rc = txn->commit()) return unexpected(lmdb_error_with_context("commit", rc));
  metadata_dirty = false;
  return {};
}

}  // namespace quorix

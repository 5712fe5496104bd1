/*
 * Binds each meta_blobs key to its encoding through a few generic helpers. Raw byte reads and
 * writes happen in the caller's transaction, little-endian integer conversion sits on top of them,
 * and record decoding logs instead of failing. Every public function fixes one key and one error
 * context, so callers never spell keys or byte layouts themselves.
 */
#include "backend/lmdb/meta/lmdb_meta_blobs.h"

#include <algorithm>
#include <string>

#include "backend/lmdb/env/lmdb_error.h"
#include "model/base/log.h"
#include "model/records/record_codec.h"

namespace quorix {
namespace {

// Existing stores hold their values under these exact strings; renaming one makes the stored value
// look absent.
constexpr std::string_view kSchemaVersionKey = "schema_version";
constexpr std::string_view kAliasesKey = "aliases";
constexpr std::string_view kAliasesMarkKey = "aliases_next_seq";
constexpr std::string_view kMetadataKey = "metadata";
constexpr std::string_view kNextSeqKey = "next_seq";

// An integer value: its little-endian bytes.
template <typename U>
std::string little_endian(U value) {
  // The buffer is sized to the integer first, 4 bytes for u32 and 8 for u64, because
  // store_little_endian writes into it in place.
  std::string out(sizeof(U), '\0');
  store_little_endian(value, out.data());
  return out;
}

// The integer in the first sizeof(U) bytes; none for a shorter value.
template <typename U>
std::optional<U> read_little_endian(std::string_view bytes) {
  // read_integer passes this none on unchanged, so a too-short value and a missing key look the
  // same to every caller.
  if (bytes.size() < sizeof(U)) return std::nullopt;
  return load_little_endian<U>(bytes.data());
}

// The value under `key`; none when absent.
StoreResult<std::optional<std::string_view>> read_bytes(const lmdb::Txn& txn, lmdb::Dbi meta_blobs,
                                                        std::string_view key,
                                                        std::string_view context) {
  std::string_view value;
  // The view refers to whatever txn.get filled in, and nothing here copies it; callers use it
  // while the transaction is open, as load_aliases does by decoding it at once.
  const int rc = txn.get(meta_blobs, key, value);
  // Absence is success with an empty optional; only other return codes become errors.
  if (rc == MDB_NOTFOUND) return std::optional<std::string_view>();
  if (rc != 0) return unexpected(lmdb_error_with_context(context, rc));
  return std::optional<std::string_view>(value);
}

template <typename U>
StoreResult<std::optional<U>> read_integer(const lmdb::Txn& txn, lmdb::Dbi meta_blobs,
                                           std::string_view key, std::string_view context) {
  auto bytes = read_bytes(txn, meta_blobs, key, context);
  if (!bytes) return unexpected(std::move(bytes).error());
  if (!*bytes) return std::optional<U>();
  return read_little_endian<U>(**bytes);
}

StoreResult<void> put_bytes(lmdb::WriteTxn& txn, lmdb::Dbi meta_blobs, std::string_view key,
                            std::string_view value, std::string_view context) {
  // The context becomes the prefix of the error detail, giving texts such as "put next_seq: "
  // followed by LMDB's message.
  if (const int rc = txn.put(meta_blobs, key, value)) {
    return unexpected(lmdb_error_with_context(context, rc));
  }
  return {};
}

template <typename Record>
std::optional<Record> decode_logged(std::string_view key, DecodeResult<Record> decoded) {
  if (decoded) return std::move(*decoded);
  log_warn(kLmdbLogTarget, "Failed to deserialize {}: {}", key, decoded.error().text);
  return std::nullopt;
}

}  // namespace

StoreResult<std::optional<uint32_t>> read_schema_stamp(const lmdb::Txn& txn, lmdb::Dbi meta_blobs) {
  return read_integer<uint32_t>(txn, meta_blobs, kSchemaVersionKey, "get");
}

StoreResult<void> put_schema_stamp(lmdb::WriteTxn& txn, lmdb::Dbi meta_blobs, uint32_t version) {
  return put_bytes(txn, meta_blobs, kSchemaVersionKey, little_endian(version), "put");
}

StoreResult<std::optional<uint64_t>> read_stored_next_seq(const lmdb::Txn& txn,
                                                          lmdb::Dbi meta_blobs) {
  return read_integer<uint64_t>(txn, meta_blobs, kNextSeqKey, "get next_seq");
}

StoreResult<void> put_stored_next_seq(lmdb::WriteTxn& txn, lmdb::Dbi meta_blobs,
                                      uint64_t next_seq) {
  return put_bytes(txn, meta_blobs, kNextSeqKey, little_endian(next_seq), "put next_seq");
}

// Stored 50 and wanted 3 give 50; nothing stored and wanted 7 give 7.
uint64_t never_lower_next_seq(std::optional<uint64_t> stored, uint64_t wanted) {
  return std::max(wanted, stored.value_or(0));
}

StoreResult<std::optional<std::string_view>> read_alias_table_bytes(const lmdb::Txn& txn,
                                                                    lmdb::Dbi meta_blobs) {
  return read_bytes(txn, meta_blobs, kAliasesKey, "get meta");
}

StoreResult<std::optional<uint64_t>> read_alias_mark(const lmdb::Txn& txn, lmdb::Dbi meta_blobs) {
  return read_integer<uint64_t>(txn, meta_blobs, kAliasesMarkKey, "get meta");
}

StoreResult<void> put_alias_table(lmdb::WriteTxn& txn, lmdb::Dbi meta_blobs,
                                  std::string_view encoded_table) {
  return put_bytes(txn, meta_blobs, kAliasesKey, encoded_table, "put");
}

StoreResult<void> put_alias_mark(lmdb::WriteTxn& txn, lmdb::Dbi meta_blobs, uint64_t mark) {
  return put_bytes(txn, meta_blobs, kAliasesMarkKey, little_endian(mark), "put");
}

StoreResult<void> delete_alias_table(lmdb::WriteTxn& txn, lmdb::Dbi meta_blobs) {
  // Both keys are deleted in the caller's transaction. MDB_NOTFOUND is tolerated so a store that
  // never had an alias table purges without error. Any other code stops the loop at once, possibly
  // after the first key was already deleted in that transaction.
  for (std::string_view key : {kAliasesKey, kAliasesMarkKey}) {
    const int rc = txn.del(meta_blobs, key);
    if (rc != 0 && rc != MDB_NOTFOUND) {
      return unexpected(lmdb_error_with_context("purge aliases", rc));
    }
  }
  return {};
}

StoreResult<std::optional<std::string_view>> read_metadata_bytes(const lmdb::Txn& txn,
                                                                 lmdb::Dbi meta_blobs) {
  return read_bytes(txn, meta_blobs, kMetadataKey, "get meta");
}

StoreResult<void> put_metadata(lmdb::WriteTxn& txn, lmdb::Dbi meta_blobs,
                               const MetadataStore& metadata) {
  // The whole MetadataStore is encoded on each call, not only the parts that changed.
  return put_bytes(txn, meta_blobs, kMetadataKey, encode_record(metadata), "put");
}

std::optional<UnionFind> decode_stored_alias_table(std::string_view bytes) {
  return decode_logged(kAliasesKey, decode_union_find(bytes));
}

std::optional<MetadataStore> decode_stored_metadata(std::string_view bytes) {
  return decode_logged(kMetadataKey, decode_metadata_store(bytes));
}

}  // namespace quorix

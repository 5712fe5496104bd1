// meta_blobs: the store's single values, one key each. This module alone
// knows the keys and how each value is encoded; every other file reads and
// writes them through the functions below, inside the caller's transaction.
//
//   "schema_version"    u32
//   "aliases"           the alias table, UnionFind record encoding
//   "aliases_next_seq"  u64, stored with "aliases": every alias claim below
//                       it is in that table and none from it on
//   "metadata"          MetadataStore record encoding
//   "next_seq"          u64: no claim is numbered below it, now or later
//
// Integers are little-endian, unlike the big-endian seq, timestamp and count
// keys of the other databases (those keys sort; these values are only read).
// A reader takes the first 4 / 8 bytes of a longer integer value and treats
// a shorter one as absent. Failures are ProvenanceErrors "<context>:
// <cause>", with the context each function names.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "backend/lmdb/env/lmdb_txn.h"
#include "model/aliases/union_find.h"
#include "model/base/store_error.h"
#include "model/records/metadata_store.h"

namespace quorix {

// "schema_version": contexts "get" and "put".
StoreResult<std::optional<uint32_t>> read_schema_stamp(const lmdb::Txn& txn, lmdb::Dbi meta_blobs);
StoreResult<void> put_schema_stamp(lmdb::WriteTxn& txn, lmdb::Dbi meta_blobs, uint32_t version);

// "next_seq": contexts "get next_seq" and "put next_seq".
StoreResult<std::optional<uint64_t>> read_stored_next_seq(const lmdb::Txn& txn,
                                                          lmdb::Dbi meta_blobs);
StoreResult<void> put_stored_next_seq(lmdb::WriteTxn& txn, lmdb::Dbi meta_blobs,
                                      uint64_t next_seq);
// The counter a writer stores when it means to store `wanted` and `stored`
// is there: never less than the stored one, which another store (or
// process) may have raised since this one read it; storing less would let
// that store's numbers, or numbers a purge retired, be given out again.
uint64_t never_lower_next_seq(std::optional<uint64_t> stored, uint64_t wanted);

// "aliases" and "aliases_next_seq": reads "get meta", writes "put".
StoreResult<std::optional<std::string_view>> read_alias_table_bytes(const lmdb::Txn& txn,
                                                                    lmdb::Dbi meta_blobs);
StoreResult<std::optional<uint64_t>> read_alias_mark(const lmdb::Txn& txn, lmdb::Dbi meta_blobs);
StoreResult<void> put_alias_table(lmdb::WriteTxn& txn, lmdb::Dbi meta_blobs,
                                  std::string_view encoded_table);
StoreResult<void> put_alias_mark(lmdb::WriteTxn& txn, lmdb::Dbi meta_blobs, uint64_t mark);
// Deletes both; neither need be there. Context "purge aliases": the purge is
// what deletes them.
StoreResult<void> delete_alias_table(lmdb::WriteTxn& txn, lmdb::Dbi meta_blobs);

// "metadata": reads "get meta", writes "put".
StoreResult<std::optional<std::string_view>> read_metadata_bytes(const lmdb::Txn& txn,
                                                                 lmdb::Dbi meta_blobs);
StoreResult<void> put_metadata(lmdb::WriteTxn& txn, lmdb::Dbi meta_blobs,
                               const MetadataStore& metadata);

// The records of "aliases" and "metadata"; none, logged at warn level
// ("Failed to deserialize <key>: <reason>"), when the bytes do not decode.
std::optional<UnionFind> decode_stored_alias_table(std::string_view bytes);
std::optional<MetadataStore> decode_stored_metadata(std::string_view bytes);

}  // namespace quorix

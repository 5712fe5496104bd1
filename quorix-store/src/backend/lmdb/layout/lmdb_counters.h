// The counter databases' values and their increments.
//
//   count      u64 big-endian (pred_type_counts, pred_id_counts,
//              src_type_counts, entity_type_counts, entity_pred_counts)
//   conf pair  u64 count then f64 confidence sum, both little-endian
//              (entity_src_counts, pred_pair_counts)
//
// A count value shorter than 8 bytes is an error ("get counter"); a conf
// pair shorter than 16 bytes counts as absent and starts again. Counts wrap
// at 2^64. Failures are ProvenanceErrors "<context>: <cause>" with the
// contexts "get counter", "put counter", "get conf counter" and
// "put conf counter".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backend/lmdb/env/lmdb_txn.h"
#include "model/base/store_error.h"

namespace quorix {

struct ConfPair {
  uint64_t count = 0;
  double sum = 0.0;
};

// Whether LMDB stores `key` in an environment whose key limit is
// `max_key_bytes` (mdb_env_get_maxkeysize): it refuses an empty key and a
// longer one. The write path refuses a whole claim over such a key; the
// recounts skip just the key, since the claim is already stored.
bool lmdb_accepts_key(std::string_view key, size_t max_key_bytes);

// The stored count of `key`: 0 when absent.
StoreResult<uint64_t> read_count(const lmdb::Txn& txn, lmdb::Dbi db, std::string_view key);
// The stored conf pair of `key`: {0, 0.0} when absent or shorter than 16
// bytes, so that adding to it gives the first value.
StoreResult<ConfPair> read_conf_pair(const lmdb::Txn& txn, lmdb::Dbi db, std::string_view key);

// The same from a lookup already made: `rc` and `value` as Txn::get or a
// cursor gives them.
StoreResult<uint64_t> count_from_lookup(int rc, std::string_view value);
StoreResult<ConfPair> conf_pair_from_lookup(int rc, std::string_view value);

// The stored forms.
std::array<char, 8> count_bytes(uint64_t count);
std::array<char, 16> conf_pair_bytes(const ConfPair& pair);

// count + 1.
StoreResult<void> increment_counter(lmdb::WriteTxn& txn, lmdb::Dbi db, std::string_view key);
// count + 1, sum + confidence.
StoreResult<void> increment_conf_counter(lmdb::WriteTxn& txn, lmdb::Dbi db, std::string_view key,
                                         double confidence);

}  // namespace quorix

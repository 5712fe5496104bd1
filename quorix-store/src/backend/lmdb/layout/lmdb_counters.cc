/*
 * Reads, encodes and increments the counter values: plain big-endian counts, and little-endian
 * count-and-sum pairs. The read functions each make one lookup and pass its code and bytes to the
 * from_lookup decoders, which callers that already hold a cursor entry can use directly. The
 * increment functions read, add and put inside the caller's write transaction. A failed read
 * returns before the put, so the stored value stays as it was.
 */
#include "backend/lmdb/layout/lmdb_counters.h"

#include <cstring>
#include <string>

#include "backend/lmdb/env/lmdb_error.h"
#include "model/records/record_codec.h"

namespace quorix {
namespace {

constexpr std::string_view kGetCounter = "get counter";
constexpr std::string_view kPutCounter = "put counter";
constexpr std::string_view kGetConfCounter = "get conf counter";
constexpr std::string_view kPutConfCounter = "put conf counter";

// Views the fixed-size arrays from count_bytes and conf_pair_bytes as put values without copying
// them.
std::string_view view(const auto& bytes) { return {bytes.data(), bytes.size()}; }

}  // namespace

bool lmdb_accepts_key(std::string_view key, size_t max_key_bytes) {
  return !key.empty() && key.size() <= max_key_bytes;
}

StoreResult<uint64_t> read_count(const lmdb::Txn& txn, lmdb::Dbi db, std::string_view key) {
  std::string_view value;
  const int rc = txn.get(db, key, value);
  return count_from_lookup(rc, value);
}

StoreResult<ConfPair> read_conf_pair(const lmdb::Txn& txn, lmdb::Dbi db, std::string_view key) {
  std::string_view value;
  const int rc = txn.get(db, key, value);
  return conf_pair_from_lookup(rc, value);
}

StoreResult<uint64_t> count_from_lookup(int rc, std::string_view value) {
  if (rc == MDB_NOTFOUND) return uint64_t{0};
  if (rc != 0) return unexpected(lmdb_error_with_context(kGetCounter, rc));
  // Only the first 8 bytes are decoded, so a longer value reads as its leading count: 5 followed
  // by "extra" reads as 5.
  if (value.size() < 8) {
    return unexpected(decoding_error_with_context(
        kGetCounter, "a count has 8 bytes, found " + std::to_string(value.size())));
  }
  uint64_t count = 0;
  for (size_t i = 0; i < 8; ++i) count = (count << 8) | static_cast<uint8_t>(value[i]);
  return count;
}

StoreResult<ConfPair> conf_pair_from_lookup(int rc, std::string_view value) {
  if (rc == MDB_NOTFOUND) return ConfPair{};
  if (rc != 0) return unexpected(lmdb_error_with_context(kGetConfCounter, rc));
  if (value.size() < 16) return ConfPair{};
  ConfPair pair{.count = load_little_endian<uint64_t>(value.data())};
  const uint64_t bits = load_little_endian<uint64_t>(value.data() + 8);
  // The sum is stored as its 64-bit pattern; memcpy reinterprets those bits as a double without
  // any numeric conversion.
  std::memcpy(&pair.sum, &bits, sizeof bits);
  return pair;
}

// Example: 42 gives seven zero bytes and then 0x2A.
std::array<char, 8> count_bytes(uint64_t count) {
  std::array<char, 8> out;
  for (int i = 7; i >= 0; --i, count >>= 8) out[i] = static_cast<char>(count & 0xff);
  return out;
}

std::array<char, 16> conf_pair_bytes(const ConfPair& pair) {
  std::array<char, 16> out;
  uint64_t bits;
  std::memcpy(&bits, &pair.sum, sizeof bits);
  store_little_endian<uint64_t>(pair.count, out.data());
  store_little_endian<uint64_t>(bits, out.data() + 8);
  return out;
}

StoreResult<void> increment_counter(lmdb::WriteTxn& txn, lmdb::Dbi db, std::string_view key) {
  auto count = read_count(txn, db, key);
  if (!count) return unexpected(std::move(count).error());
  // Unsigned addition wraps, so the largest count becomes 0; the put replaces the whole value,
  // which drops any bytes past the first 8.
  if (const int rc = txn.put(db, key, view(count_bytes(*count + 1)))) {
    return unexpected(lmdb_error_with_context(kPutCounter, rc));
  }
  return {};
}

StoreResult<void> increment_conf_counter(lmdb::WriteTxn& txn, lmdb::Dbi db, std::string_view key,
                                         double confidence) {
  auto pair = read_conf_pair(txn, db, key);
  if (!pair) return unexpected(std::move(pair).error());
  const ConfPair next{pair->count + 1, pair->sum + confidence};
  if (const int rc = txn.put(db, key, view(conf_pair_bytes(next)))) {
    return unexpected(lmdb_error_with_context(kPutConfCounter, rc));
  }
  return {};
}

}  // namespace quorix

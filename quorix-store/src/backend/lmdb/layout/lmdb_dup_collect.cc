/*
 * Collects every duplicate value stored under one key. walk_dups opens a DupValues walk in the
 * caller's transaction and hands each value to a callback until next() returns non-zero. The two
 * collectors keep only the values that decode: decode_seq for seqs, and utf8_error finding nothing
 * for strings.
 */
#include "backend/lmdb/layout/lmdb_dup_collect.h"

#include "backend/lmdb/env/lmdb_cursor.h"
#include "backend/lmdb/layout/lmdb_seq.h"
#include "model/records/record_codec.h"

namespace quorix {
namespace {

// Calls `take(value)` for each value of `key` until the walk ends.
template <typename Take>
void walk_dups(const lmdb::Txn& txn, lmdb::Dbi db, std::string_view key, Take&& take) {
  auto values = lmdb::DupValues::open(txn, db, key);
  // When open yields nothing, take is never called and both collectors return an empty vector.
  if (!values) return;
  std::string_view value;
  while (values->next(value) == 0) take(value);
}

}  // namespace

std::vector<uint64_t> collect_dup_seqs(const lmdb::Txn& txn, lmdb::Dbi db, std::string_view key) {
  std::vector<uint64_t> seqs;
  walk_dups(txn, db, key, [&](std::string_view value) {
    if (auto seq = decode_seq(value)) seqs.push_back(*seq);
  });
  return seqs;
}

std::vector<std::string> collect_dup_strings(const lmdb::Txn& txn, lmdb::Dbi db,
                                             std::string_view key) {
  std::vector<std::string> texts;
  walk_dups(txn, db, key, [&](std::string_view value) {
    if (!utf8_error(value)) texts.emplace_back(value);
  });
  return texts;
}

}  // namespace quorix

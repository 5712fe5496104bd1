// Reads of the counter databases and seq indexes as the analytics need
// them: whole-database and prefix walks over entries with UTF-8 keys, the
// decoding of one counter value, a whole count database as a map, and the
// number of seqs per key of an index.
//
// Analytics swallow storage failures: an entry whose key is not UTF-8 or
// whose value is too short is passed over, and an LMDB failure ends a walk
// with what was read so far (a cursor cannot move past it).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "backend/lmdb/env/lmdb_cursor.h"
#include "backend/lmdb/layout/lmdb_counters.h"
#include "model/answers/analytics_rows.h"
#include "model/records/record_codec.h"

namespace quorix {

// A count value: its first 8 bytes, big-endian; none when shorter.
std::optional<uint64_t> count_of_value(std::string_view value);
// The count of a conf pair value: its first 8 bytes, little-endian; none
// when shorter.
std::optional<uint64_t> conf_count_of_value(std::string_view value);
// A conf pair value: count and sum, little-endian; none when shorter than
// 16 bytes.
std::optional<ConfPair> conf_pair_of_value(std::string_view value);

// Calls `visit(key, value)` for every entry of `db` in key order whose key
// is UTF-8.
template <typename Visit>
void for_each_text_entry(const lmdb::Txn& txn, lmdb::Dbi db, Visit&& visit) {
  auto cursor = lmdb::Cursor::open(txn, db);
  if (!cursor) return;
  lmdb::Entry entry;
  for (int rc = cursor->first(entry); rc == 0; rc = cursor->next(entry)) {
    if (!utf8_error(entry.key)) visit(entry.key, entry.value);
  }
}

// Calls `visit(rest, value)` for every entry of `db` whose key is UTF-8 and
// begins with `prefix`, in key order; `rest` is the key after the prefix.
template <typename Visit>
void for_each_text_entry_under(const lmdb::Txn& txn, lmdb::Dbi db, std::string_view prefix,
                               Visit&& visit) {
  auto cursor = lmdb::Cursor::open(txn, db);
  if (!cursor) return;
  lmdb::Entry entry;
  for (int rc = cursor->set_range(prefix, entry); rc == 0 && entry.key.starts_with(prefix);
       rc = cursor->next(entry)) {
    if (!utf8_error(entry.key)) visit(entry.key.substr(prefix.size()), entry.value);
  }
}

// Key -> count for every entry of a count database; entries whose value is
// shorter than 8 bytes are passed over.
CountMap collect_counter_map(const lmdb::Txn& txn, lmdb::Dbi db);

// Key -> number of seqs stored under it, for an index with sorted
// duplicates; a seq shorter than 8 bytes is not counted.
CountMap count_dup_runs(const lmdb::Txn& txn, lmdb::Dbi index);

}  // namespace quorix

// The values of one key in a database with sorted duplicates, collected in
// ascending byte order (for seqs: ascending numeric order). Built for the
// index lookups of queries, which swallow storage failures: a value that
// does not decode (not an 8-byte seq, not UTF-8) is skipped, and an LMDB
// failure ends the walk with what was collected so far (a cursor cannot move
// past it). A missing key gives an empty list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/lmdb/env/lmdb_txn.h"

namespace quorix {

std::vector<uint64_t> collect_dup_seqs(const lmdb::Txn& txn, lmdb::Dbi db, std::string_view key);
std::vector<std::string> collect_dup_strings(const lmdb::Txn& txn, lmdb::Dbi db,
                                             std::string_view key);

}  // namespace quorix

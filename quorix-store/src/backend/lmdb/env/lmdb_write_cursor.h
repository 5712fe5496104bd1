// Puts through one cursor of a write transaction. A cursor stays on the leaf
// page of its last put, so that the next put in key order finds its place
// on that page instead of descending from the root again; runs of sorted
// puts into one database go through one of these.
//
// put() takes the flags and returns the codes of WriteTxn::put, and counts
// against the transaction's fault plan like it (EINVAL once closed). The cursor is closed when it
// is destroyed or when its transaction ends, whichever comes first.
#pragma once

#include <cerrno>
#include <string_view>

#include "backend/lmdb/env/lmdb_cursor.h"
#include "backend/lmdb/env/lmdb_txn.h"

namespace quorix::lmdb {

class WriteCursor {
 public:
  static Expected<WriteCursor, int> open(WriteTxn& txn, Dbi db);

  [[nodiscard]] int put(std::string_view key, std::string_view value, unsigned flags = 0) {
    if (txn_->faults_) [[unlikely]] {
      if (const int rc = txn_->injected(LmdbFaultSite::Put)) return rc;
    }
    if (cursor_.raw() == nullptr) return EINVAL;
    MDB_val k = to_val(key), v = to_val(value);
    return mdb_cursor_put(cursor_.raw(), &k, &v, flags);
  }

 private:
  WriteCursor(Cursor cursor, WriteTxn& txn) : cursor_(std::move(cursor)), txn_(&txn) {}

  Cursor cursor_;
  WriteTxn* txn_;
};

}  // namespace quorix::lmdb

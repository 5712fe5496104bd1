/*
 * Wraps a plain Cursor opened on `db` with its transaction, returning the cursor's error code
 * unchanged.
 */
#include "backend/lmdb/env/lmdb_write_cursor.h"

#include <utility>

namespace quorix::lmdb {

Expected<WriteCursor, int> WriteCursor::open(WriteTxn& txn, Dbi db) {
  auto cursor = Cursor::open(txn, db);
  if (!cursor) return unexpected(cursor.error());
  return WriteCursor(std::move(*cursor), txn);
}

}  // namespace quorix::lmdb

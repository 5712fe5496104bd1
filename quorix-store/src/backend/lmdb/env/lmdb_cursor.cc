/*
 * Wraps LMDB cursors and threads each open cursor into an intrusive doubly linked list headed by
 * its transaction's cursors_, so the transaction can close any it outlives. DupValues builds on
 * one cursor: the first next() positions on the key and later calls step through that key's
 * duplicates.
 */
#include "backend/lmdb/env/lmdb_cursor.h"

#include <cerrno>
#include <utility>

namespace quorix::lmdb {

Expected<Cursor, int> Cursor::open(const Txn& txn, Dbi db) {
  txn.check(db);
  MDB_cursor* cursor = nullptr;
  // On failure no cursor was made, so nothing is linked or needs closing.
  if (const int rc = mdb_cursor_open(txn.raw(), db.id, &cursor)) return unexpected(rc);
  return Cursor(cursor, &txn);
}

Cursor::Cursor(MDB_cursor* cursor, const Txn* txn) : cursor_(cursor), txn_(txn) { link(); }

// The list stores addresses, so the source is unlinked and this object linked in its place; the
// source then closes as a no-op.
Cursor::Cursor(Cursor&& other) noexcept : cursor_(other.cursor_), txn_(other.txn_) {
  other.unlink();
  other.cursor_ = nullptr;
  other.txn_ = nullptr;
  link();
}

Cursor::~Cursor() { close(); }

void Cursor::close() {
  // Makes close idempotent, so the destructor after a transaction-driven close does nothing.
  if (cursor_ == nullptr) return;
  unlink();
  mdb_cursor_close(cursor_);
  cursor_ = nullptr;
  txn_ = nullptr;
}

void Cursor::link() {
  if (txn_ == nullptr) return;
  // Pushes this cursor at the head of the transaction's list.
  next_ = txn_->cursors_;
  if (next_) next_->prev_ = this;
  prev_ = nullptr;
  txn_->cursors_ = this;
}

void Cursor::unlink() {
  if (txn_ == nullptr) return;
  // Without a predecessor this cursor is the head, so the transaction's head moves on.
  if (prev_) prev_->next_ = next_;
  else txn_->cursors_ = next_;
  if (next_) next_->prev_ = prev_;
  prev_ = next_ = nullptr;
}

int Cursor::move(MDB_cursor_op op, Entry& entry) {
  if (cursor_ == nullptr) return EINVAL;
  // Keys and values already in entry go in, because positioning ops such as MDB_SET_RANGE read
  // them.
  MDB_val k = to_val(entry.key), v = to_val(entry.value);
  const int rc = mdb_cursor_get(cursor_, &k, &v, op);
  // Entry is only overwritten on success; on failure it keeps what was passed in.
  if (rc == 0) entry = {from_val(k), from_val(v)};
  return rc;
}

int Cursor::count_dups(size_t& count) {
  if (cursor_ == nullptr) return EINVAL;
  return mdb_cursor_count(cursor_, &count);
}

Expected<DupValues, int> DupValues::open(const Txn& txn, Dbi db, std::string_view key) {
  auto cursor = Cursor::open(txn, db);
  if (!cursor) return unexpected(cursor.error());
  return DupValues(std::move(*cursor), key);
}

int DupValues::next(std::string_view& value) {
  // ended_ holds the code that ended the walk, so every later call returns that same code.
  if (ended_) return ended_;
  Entry entry;
  // key_ is read only on the first call, via MDB_SET_KEY; after that MDB_NEXT_DUP stays within
  // that key.
  const int rc = started_ ? cursor_.next_dup(entry) : cursor_.set_key(key_, entry);
  started_ = true;
  if (rc != 0) {
    ended_ = rc;
    return rc;
  }
  value = entry.value;
  return 0;
}

}  // namespace quorix::lmdb

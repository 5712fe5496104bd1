// Cursors over one database inside a transaction.
//
// Each move returns 0 and fills `entry`, MDB_NOTFOUND when there is no such
// entry, or another LMDB code. A cursor is closed when it is destroyed or
// when its transaction ends, whichever comes first; after that every move
// returns EINVAL.
#pragma once

#include <cstddef>
#include <string_view>

#include "backend/lmdb/env/lmdb_txn.h"

namespace quorix::lmdb {

struct Entry {
  std::string_view key;
  std::string_view value;
};

class Cursor {
 public:
  static Expected<Cursor, int> open(const Txn& txn, Dbi db);
  Cursor(Cursor&& other) noexcept;
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  Cursor& operator=(Cursor&&) = delete;
  ~Cursor();

  [[nodiscard]] int first(Entry& entry) { return move(MDB_FIRST, entry); }
  [[nodiscard]] int last(Entry& entry) { return move(MDB_LAST, entry); }
  [[nodiscard]] int next(Entry& entry) { return move(MDB_NEXT, entry); }
  [[nodiscard]] int prev(Entry& entry) { return move(MDB_PREV, entry); }
  // The next key, skipping the remaining values of the current one.
  [[nodiscard]] int next_key(Entry& entry) { return move(MDB_NEXT_NODUP, entry); }
  // The next value of the current key (sorted duplicates).
  [[nodiscard]] int next_dup(Entry& entry) { return move(MDB_NEXT_DUP, entry); }
  // The first entry whose key is `key` or sorts after it.
  [[nodiscard]] int set_range(std::string_view key, Entry& entry) {
    entry.key = key;
    return move(MDB_SET_RANGE, entry);
  }
  // The first value of exactly `key`.
  [[nodiscard]] int set_key(std::string_view key, Entry& entry) {
    entry.key = key;
    return move(MDB_SET_KEY, entry);
  }
  // The first value of exactly `key` that is `value` or sorts after it
  // (sorted duplicates).
  [[nodiscard]] int set_dup_range(std::string_view key, std::string_view value, Entry& entry) {
    entry = {key, value};
    return move(MDB_GET_BOTH_RANGE, entry);
  }
  // How many values the current key holds.
  [[nodiscard]] int count_dups(size_t& count);

  // The LMDB cursor; null once closed.
  MDB_cursor* raw() const { return cursor_; }

 private:
  friend class Txn;
  Cursor(MDB_cursor* cursor, const Txn* txn);
  int move(MDB_cursor_op op, Entry& entry);
  void link();
  void unlink();
  // Closes the LMDB cursor; called by the destructor and by the transaction.
  void close();

  MDB_cursor* cursor_;
  const Txn* txn_;
  Cursor* prev_ = nullptr;
  Cursor* next_ = nullptr;
};

// The values stored under one key, in ascending byte order (a plain database
// gives at most one). A missing key is an empty walk, not a failure.
class DupValues {
 public:
  // `key` must stay valid until the first next().
  static Expected<DupValues, int> open(const Txn& txn, Dbi db, std::string_view key);

  // 0 with the next value, MDB_NOTFOUND past the last, or another code
  // (which ends the walk: every later call returns it again).
  [[nodiscard]] int next(std::string_view& value);

 private:
  explicit DupValues(Cursor cursor, std::string_view key) : cursor_(std::move(cursor)), key_(key) {}

  Cursor cursor_;
  std::string_view key_;
  bool started_ = false;
  int ended_ = 0;
};

}  // namespace quorix::lmdb

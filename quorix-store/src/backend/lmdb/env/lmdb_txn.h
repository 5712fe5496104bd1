// Thin RAII layer over LMDB transactions.
//
// Every call returns LMDB's code (0 on success, MDB_NOTFOUND for a missing
// key) so that callers pick their own context for lmdb_error_with_context;
// nothing here allocates or formats on the success path.
//
// - A transaction that was not committed aborts when it is destroyed.
// - The environment is opened without MDB_NOTLS, so a read transaction
//   belongs to the thread that began it, and one thread may hold at most one
//   read transaction per environment at a time: a helper that reads inside
//   an operation takes the caller's transaction (`const Txn&`) instead of
//   beginning its own.
// - Functions that only read take `const Txn&` and then run inside a read or
//   a write transaction alike.
// - Texts handed out (get, cursors) point into the map: valid until the
//   transaction ends or, in a write transaction, until its next write.
// - A database handle must come from the same environment as the
//   transaction; anything else (a default handle included) raises LmdbFault.
#pragma once

#include <lmdb.h>

#include <string_view>

#include "backend/lmdb/env/lmdb_fault.h"
#include "backend/lmdb/env/lmdb_fault_plan.h"
#include "model/base/expected.h"

namespace quorix::lmdb {

// A named database of one environment; a plain value, valid while the
// environment is open.
struct Dbi {
  MDB_dbi id = 0;
  MDB_env* env = nullptr;  // null until opened
};

inline MDB_val to_val(std::string_view bytes) {
  return {bytes.size(), const_cast<char*>(bytes.data())};
}
inline std::string_view from_val(const MDB_val& val) {
  return {static_cast<const char*>(val.mv_data), val.mv_size};
}

class Cursor;
class WriteCursor;

class Txn {
 public:
  Txn(const Txn&) = delete;
  Txn& operator=(const Txn&) = delete;
  Txn& operator=(Txn&&) = delete;

  bool active() const { return txn_ != nullptr; }
  MDB_txn* raw() const { return txn_; }

  // 0 with `value` set, MDB_NOTFOUND, or another code.
  [[nodiscard]] int get(Dbi db, std::string_view key, std::string_view& value) const {
    check(db);
    MDB_val k = to_val(key), v;
    const int rc = mdb_get(txn_, db.id, &k, &v);
    if (rc == 0) value = from_val(v);
    return rc;
  }

  [[nodiscard]] int stat(Dbi db, MDB_stat& out) const;

 protected:
  Txn(MDB_txn* txn, MDB_env* env) : txn_(txn), env_(env) {}
  Txn(Txn&& other) noexcept;
  ~Txn();

  void check(Dbi db) const {
    if (db.env != env_) [[unlikely]] raise_foreign_database();
  }
  // Closes the cursors still open on this transaction, then commits it (or
  // aborts it when `commit` is false). The transaction is inactive after.
  int finish(bool commit);

  MDB_txn* txn_;
  MDB_env* env_;

 private:
  friend class Cursor;
  mutable Cursor* cursors_ = nullptr;  // open cursors, closed before the end
};

class ReadTxn final : public Txn {
 public:
  static Expected<ReadTxn, int> begin(MDB_env* env);
  ReadTxn(ReadTxn&&) noexcept = default;

  // Ends the transaction, reporting LMDB's verdict; abort() never fails.
  [[nodiscard]] int commit() { return finish(true); }
  void abort() { finish(false); }

 private:
  using Txn::Txn;
};

class WriteTxn final : public Txn {
 public:
  static Expected<WriteTxn, int> begin(MDB_env* env, LmdbFaultPlan* faults);
  WriteTxn(WriteTxn&& other) noexcept
      : Txn(std::move(other)), faults_(other.faults_), failed_(other.failed_) {}

  // Opens (with MDB_CREATE among `flags`: creates) a named database.
  [[nodiscard]] Expected<Dbi, int> open_db(std::string_view name, unsigned flags);

  // Flags 0: replaces the value of a plain key; adds to the set of a key in
  // a database with sorted duplicates (a value already there changes nothing).
  // With MDB_APPEND among `flags` the key must follow every stored key.
  [[nodiscard]] int put(Dbi db, std::string_view key, std::string_view value, unsigned flags = 0) {
    check(db);
    if (faults_) [[unlikely]] {
      if (const int rc = injected(LmdbFaultSite::Put)) return rc;
    }
    MDB_val k = to_val(key), v = to_val(value);
    return mdb_put(txn_, db.id, &k, &v, flags);
  }

  // Deletes the key with all its values; MDB_NOTFOUND when absent.
  [[nodiscard]] int del(Dbi db, std::string_view key);
  // Deletes one value of a key with sorted duplicates.
  [[nodiscard]] int del(Dbi db, std::string_view key, std::string_view value);
  // Empties the database; the handle stays valid.
  [[nodiscard]] int drop(Dbi db);

  // True once a failed call has ended the transaction: LMDB then refuses
  // every later call with MDB_BAD_TXN (after a full map, say). A call that
  // failed without ending it (a key LMDB cannot hold) leaves it false.
  [[nodiscard]] bool ended_by_failure() const;

  // On failure the transaction is aborted, as LMDB does.
  [[nodiscard]] int commit();
  void abort() { finish(false); }

 private:
  friend class WriteCursor;

  WriteTxn(MDB_txn* txn, MDB_env* env, LmdbFaultPlan* faults) : Txn(txn, env), faults_(faults) {}
  // The fault plan's verdict for this call; MDB_BAD_TXN once a put failed.
  int injected(LmdbFaultSite site);

  LmdbFaultPlan* faults_;
  bool failed_ = false;
};

}  // namespace quorix::lmdb

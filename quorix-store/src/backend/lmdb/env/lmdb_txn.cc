/*
 * Moves and ends the RAII transaction wrappers, begins read and write transactions, and performs
 * the writes that consult an optional fault plan before LMDB. Cursors open on a transaction form a
 * list through next_, and finish closes every one before committing or aborting. A WriteTxn sets
 * failed_ when an injected put fails. While it is set, del and drop answer MDB_BAD_TXN, and so do
 * put and commit whenever a plan is attached.
 */
#include "backend/lmdb/env/lmdb_txn.h"

#include <string>
#include <utility>

#include "backend/lmdb/env/lmdb_cursor.h"

namespace quorix::lmdb {

// Each listed cursor points back at its transaction, so it is repointed here. The moved-from
// object keeps neither a transaction nor a list, so its destructor's finish closes nothing and
// returns EINVAL.
Txn::Txn(Txn&& other) noexcept : txn_(other.txn_), env_(other.env_), cursors_(other.cursors_) {
  other.txn_ = nullptr;
  other.cursors_ = nullptr;
  for (Cursor* c = cursors_; c != nullptr; c = c->next_) c->txn_ = this;
}

Txn::~Txn() { finish(false); }

int Txn::stat(Dbi db, MDB_stat& out) const {
  check(db);
  return mdb_stat(txn_, db.id, &out);
}

int Txn::finish(bool commit) {
  while (cursors_ != nullptr) cursors_->close();
  // A second finish, or one on a moved-from transaction, returns EINVAL without calling LMDB.
  if (txn_ == nullptr) return EINVAL;
  // txn_ is cleared before LMDB's call, so the transaction is inactive afterwards whether the
  // commit succeeds or fails.
  MDB_txn* txn = std::exchange(txn_, nullptr);
  if (commit) return mdb_txn_commit(txn);
  mdb_txn_abort(txn);
  return 0;
}

Expected<ReadTxn, int> ReadTxn::begin(MDB_env* env) {
  MDB_txn* txn = nullptr;
  if (const int rc = mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn)) return unexpected(rc);
  return ReadTxn(txn, env);
}

Expected<WriteTxn, int> WriteTxn::begin(MDB_env* env, LmdbFaultPlan* faults) {
  if (faults != nullptr) {
    // The plan answers first, so an injected refusal begins no LMDB transaction at all.
    if (const int rc = faults->on_call(LmdbFaultSite::BeginWrite)) return unexpected(rc);
  }
  MDB_txn* txn = nullptr;
  if (const int rc = mdb_txn_begin(env, nullptr, 0, &txn)) return unexpected(rc);
  return WriteTxn(txn, env, faults);
}

int WriteTxn::injected(LmdbFaultSite site) {
  if (failed_) return MDB_BAD_TXN;
  const int rc = faults_->on_call(site);
  // Only a failed put poisons the transaction. After that, this function itself answers
  // MDB_BAD_TXN for every site.
  if (rc != 0 && site == LmdbFaultSite::Put) failed_ = true;
  return rc;
}

Expected<Dbi, int> WriteTxn::open_db(std::string_view name, unsigned flags) {
  // mdb_dbi_open needs a NUL-terminated name, which a string_view need not end with.
  const std::string terminated(name);
  MDB_dbi id = 0;
  if (const int rc = mdb_dbi_open(txn_, terminated.c_str(), flags, &id)) return unexpected(rc);
  return Dbi{id, env_};
}

int WriteTxn::del(Dbi db, std::string_view key) {
  check(db);
  if (failed_) return MDB_BAD_TXN;
  MDB_val k = to_val(key);
  return mdb_del(txn_, db.id, &k, nullptr);
}

int WriteTxn::del(Dbi db, std::string_view key, std::string_view value) {
  check(db);
  if (failed_) return MDB_BAD_TXN;
  MDB_val k = to_val(key), v = to_val(value);
  return mdb_del(txn_, db.id, &k, &v);
}

int WriteTxn::drop(Dbi db) {
  check(db);
  if (failed_) return MDB_BAD_TXN;
  return mdb_drop(txn_, db.id, 0);
}

bool WriteTxn::ended_by_failure() const {
  if (failed_) return true;
  // Opening the main database changes nothing, and LMDB refuses it before
  // anything else in a transaction that a failure has ended.
  MDB_dbi main = 0;
  return mdb_dbi_open(txn_, nullptr, 0, &main) == MDB_BAD_TXN;
}

int WriteTxn::commit() {
  if (faults_ != nullptr) {
    if (const int rc = injected(LmdbFaultSite::Commit)) {
      // An injected commit failure also aborts, so active() is false afterwards, just as after a
      // real failed commit.
      finish(false);
      return rc;
    }
  }
  return finish(true);
}

}  // namespace quorix::lmdb

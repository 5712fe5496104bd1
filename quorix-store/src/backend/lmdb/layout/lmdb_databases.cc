/*
 * Creates or opens every named database of a store in one write transaction, in three groups:
 * claims alone, then the plain key-value databases, then the sorted-duplicate indexes. Each group
 * reports a failure under its own context, and the databases last only once the commit succeeds.
 */
#include "backend/lmdb/layout/lmdb_databases.h"

#include "backend/lmdb/env/lmdb_error.h"

namespace quorix {

StoreResult<lmdb::Dbi> create_dup_db(lmdb::WriteTxn& txn, std::string_view name) {
  auto db = txn.open_db(name, MDB_CREATE | MDB_DUPSORT);
  if (!db) return unexpected(lmdb_error_with_context("create dup db", db.error()));
  return *db;
}

// timestamp_idx is made like any other duplicate database; the loop below sends it through here by
// its name.
StoreResult<lmdb::Dbi> create_timestamp_idx(lmdb::WriteTxn& txn) {
  return create_dup_db(txn, "timestamp_idx");
}

StoreResult<LmdbDatabases> LmdbDatabases::open(const lmdb::Environment& env) {
  auto txn = env.begin_write();
  if (!txn) return unexpected(lmdb_error_with_context("begin_write", txn.error()));
  LmdbDatabases dbs;

  // Opened apart from the others so that a failure here names the claims database in its context.
  auto claims = txn->open_db("claims", MDB_CREATE);
  if (!claims) return unexpected(lmdb_error_with_context("create db claims", claims.error()));
  dbs.claims = *claims;

  const std::pair<lmdb::Dbi*, std::string_view> plain[] = {
      {&dbs.claim_id_idx, "claim_id_idx"},
      {&dbs.entities, "entities"},
      {&dbs.meta_blobs, "meta_blobs"},
      {&dbs.status_overrides, "status_overrides"},
      {&dbs.pred_type_counts, "pred_type_counts"},
      {&dbs.src_type_counts, "src_type_counts"},
      {&dbs.entity_type_counts, "entity_type_counts"},
      {&dbs.pred_id_counts, "pred_id_counts"},
      {&dbs.claim_summaries, "claim_summaries"},
      {&dbs.entity_pred_counts, "entity_pred_counts"},
      {&dbs.entity_src_counts, "entity_src_counts"},
      {&dbs.pred_pair_counts, "pred_pair_counts"},
  };
  for (const auto& [handle, name] : plain) {
    auto db = txn->open_db(name, MDB_CREATE);
    // Unlike the claims context, this one does not name the database that failed.
    if (!db) return unexpected(lmdb_error_with_context("create db", db.error()));
    *handle = *db;
  }

  const std::pair<lmdb::Dbi*, std::string_view> with_duplicates[] = {
      {&dbs.content_id_idx, "content_id_idx"},
      {&dbs.entity_claims_idx, "entity_claims_idx"},
      {&dbs.adjacency_idx, "adjacency_idx"},
      {&dbs.timestamp_idx, "timestamp_idx"},
      {&dbs.source_idx, "source_idx"},
      {&dbs.predicate_idx, "predicate_idx"},
      {&dbs.namespace_idx, "namespace_idx"},
      {&dbs.project_idx, "project_idx"},
      {&dbs.entity_type_idx, "entity_type_idx"},
      {&dbs.text_idx, "text_idx"},
      {&dbs.causal_adj, "causal_adj"},
  };
  for (const auto& [handle, name] : with_duplicates) {
    // These failures already carry the "create dup db" context from create_dup_db, so they are
    // passed on unwrapped.
    auto db = name == "timestamp_idx" ? create_timestamp_idx(*txn) : create_dup_db(*txn, name);
    if (!db) return unexpected(std::move(db).error());
    *handle = *db;
  }

  // Every early return above leaves this transaction uncommitted, and the tests show that none of
  // the new databases then remain.
  if (const int rc = txn->commit()) return unexpected(lmdb_error_with_context("commit", rc));
  return dbs;
}

}  // namespace quorix

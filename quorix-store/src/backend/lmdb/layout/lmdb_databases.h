// The 24 named databases of a store directory, as handles of one open
// environment. Key and value layouts:
//
//   claims              seq (u64 big-endian) -> stored claim value
//   claim_id_idx        claim_id -> seq
//   content_id_idx*     content_id -> seq
//   entity_claims_idx*  entity id -> seq
//   adjacency_idx*      entity id -> neighbour entity id
//   timestamp_idx*      timestamp (i64 bits, big-endian) -> seq
//   source_idx*         source_id -> seq
//   predicate_idx*      predicate id -> seq
//   namespace_idx*      namespace -> seq
//   project_idx*        project -> seq
//   entities            entity id -> EntityData record
//   entity_type_idx*    entity type -> entity id
//   text_idx*           search token -> entity id
//   meta_blobs          blob name -> blob (lmdb_backend.h)
//   status_overrides    claim_id -> one ClaimStatus index byte
//   pred_type_counts, src_type_counts, entity_type_counts, pred_id_counts
//                       text -> u64 big-endian count
//   claim_summaries     seq -> ClaimSummary record
//   entity_pred_counts  entity 0x1F predicate -> u64 big-endian count
//   entity_src_counts   entity 0x1F source -> u64 LE count, f64 LE sum
//   pred_pair_counts    predicate 0x1F subject 0x1F object -> the same pair
//   causal_adj*         subject 0x1F predicate -> object id
//
// (* = sorted duplicates: a key holds a set of values in byte order.)
#pragma once

#include <string_view>

#include "backend/lmdb/env/lmdb_env.h"
#include "model/base/store_error.h"

namespace quorix {

struct LmdbDatabases {
  lmdb::Dbi claims;
  lmdb::Dbi claim_id_idx;
  lmdb::Dbi content_id_idx;
  lmdb::Dbi entity_claims_idx;
  lmdb::Dbi adjacency_idx;
  lmdb::Dbi timestamp_idx;
  lmdb::Dbi source_idx;
  lmdb::Dbi predicate_idx;
  lmdb::Dbi namespace_idx;
  lmdb::Dbi project_idx;
  lmdb::Dbi entities;
  lmdb::Dbi entity_type_idx;
  lmdb::Dbi text_idx;
  lmdb::Dbi meta_blobs;
  lmdb::Dbi status_overrides;
  lmdb::Dbi pred_type_counts;
  lmdb::Dbi src_type_counts;
  lmdb::Dbi entity_type_counts;
  lmdb::Dbi pred_id_counts;
  lmdb::Dbi claim_summaries;
  lmdb::Dbi entity_pred_counts;
  lmdb::Dbi entity_src_counts;
  lmdb::Dbi pred_pair_counts;
  lmdb::Dbi causal_adj;

  // Creates the missing databases and opens all 24 in one write transaction;
  // on any failure nothing of this call is kept.
  static StoreResult<LmdbDatabases> open(const lmdb::Environment& env);
};

// Create or open one database with sorted duplicates.
StoreResult<lmdb::Dbi> create_dup_db(lmdb::WriteTxn& txn, std::string_view name);
StoreResult<lmdb::Dbi> create_timestamp_idx(lmdb::WriteTxn& txn);

}  // namespace quorix

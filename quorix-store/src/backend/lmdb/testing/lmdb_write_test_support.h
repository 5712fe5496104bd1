// Shared by the claim write tests: a claim with every keyed field set, a
// backend on a fresh directory, and a dump of every database, so that a
// test compares whole store contents instead of single entries.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backend/lmdb/env/lmdb_cursor.h"
#include "backend/lmdb/layout/lmdb_seq.h"
#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/testing/lmdb_test_support.h"

namespace quorix::testing_support {

inline Claim write_claim_fixture(std::string claim_id) {
  Claim claim;
  claim.claim_id = std::move(claim_id);
  claim.content_id = "content";
  claim.subject = {"gene:a", "gene", "A", {}};
  claim.predicate = {"activates", "causal"};
  claim.object = {"gene:b", "gene", "B", {}};
  claim.confidence = 0.5;
  claim.provenance.source_type = "paper";
  claim.provenance.source_id = "doi:1";
  claim.provenance.project = "proj";
  claim.timestamp = -5;
  claim.namespace_ = "ns";
  return claim;
}

// A same_as / not_same_as style claim between two ids.
inline Claim alias_claim(std::string claim_id, std::string predicate, std::string subject,
                         std::string object) {
  Claim claim = write_claim_fixture(std::move(claim_id));
  claim.predicate = {std::move(predicate), "identity"};
  claim.subject.id = std::move(subject);
  claim.object.id = std::move(object);
  return claim;
}

inline std::string seq_key(uint64_t seq) { return std::string(SeqBytes(seq).view()); }

using DbEntries = std::vector<std::pair<std::string, std::string>>;
// Database name -> its entries in LMDB order; empty databases are left out,
// and so is meta_blobs, which claim writes never touch.
using DbDump = std::map<std::string, DbEntries>;

// All 24 databases of the store, by name.
inline std::array<std::pair<const char*, lmdb::Dbi>, 24> named_databases(const LmdbDatabases& d) {
  return {{
      {"claims", d.claims},
      {"claim_id_idx", d.claim_id_idx},
      {"content_id_idx", d.content_id_idx},
      {"entity_claims_idx", d.entity_claims_idx},
      {"adjacency_idx", d.adjacency_idx},
      {"timestamp_idx", d.timestamp_idx},
      {"source_idx", d.source_idx},
      {"predicate_idx", d.predicate_idx},
      {"namespace_idx", d.namespace_idx},
      {"project_idx", d.project_idx},
      {"entities", d.entities},
      {"entity_type_idx", d.entity_type_idx},
      {"text_idx", d.text_idx},
      {"meta_blobs", d.meta_blobs},
      {"status_overrides", d.status_overrides},
      {"pred_type_counts", d.pred_type_counts},
      {"src_type_counts", d.src_type_counts},
      {"entity_type_counts", d.entity_type_counts},
      {"pred_id_counts", d.pred_id_counts},
      {"claim_summaries", d.claim_summaries},
      {"entity_pred_counts", d.entity_pred_counts},
      {"entity_src_counts", d.entity_src_counts},
      {"pred_pair_counts", d.pred_pair_counts},
      {"causal_adj", d.causal_adj},
  }};
}

inline DbDump dump_databases(const LmdbBackend& backend) {
  DbDump dump;
  auto txn = backend.env->begin_read();
  EXPECT_TRUE(txn);
  if (!txn) return dump;
  for (const auto& [name, db] : named_databases(backend.dbs)) {
    if (db.id == backend.dbs.meta_blobs.id) continue;
    auto cursor = lmdb::Cursor::open(*txn, db);
    EXPECT_TRUE(cursor);
    if (!cursor) continue;
    lmdb::Entry entry;
    for (int rc = cursor->first(entry); rc == 0; rc = cursor->next(entry)) {
      dump[name].emplace_back(entry.key, entry.value);
    }
  }
  return dump;
}

inline LmdbBackend open_backend(const TempDir& dir, const LmdbTuning& tuning = {}) {
  auto opened = LmdbBackend::open(dir.path().string(), tuning);
  EXPECT_TRUE(opened) << opened.error().message();
  return std::move(*opened);
}

inline LmdbTuning chunk_tuning(uint64_t claim_chunk) {
  LmdbTuning tuning;
  tuning.claim_chunk = claim_chunk;
  return tuning;
}

inline std::shared_ptr<LmdbFaultPlan> install_fault_plan(LmdbBackend& backend) {
  auto plan = std::make_shared<LmdbFaultPlan>();
  backend.env->set_fault_plan(plan);
  return plan;
}

// The store contents after inserting `claims` into a fresh store: what a
// store must hold when exactly these claims went in, in this order.
inline DbDump dump_after_inserting(std::vector<Claim> claims, bool bulk_load_mode = false) {
  TempDir dir;
  LmdbBackend backend = open_backend(dir);
  backend.bulk_load_mode = bulk_load_mode;
  for (Claim& claim : claims) EXPECT_TRUE(backend.insert_claim(std::move(claim)));
  return dump_databases(backend);
}

}  // namespace quorix::testing_support

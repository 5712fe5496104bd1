// Shared by the claim query tests: claims written straight into the
// databases the queries read (the stored value, claim_id_idx and the seq
// indexes), laid out as the write path lays them out, so the queries are
// tested without it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/lmdb/env/lmdb_error.h"
#include "backend/lmdb/layout/lmdb_seq.h"
#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/testing/lmdb_test_support.h"
#include "model/records/stored_claim.h"

namespace quorix::testing_support {

inline Claim query_claim(std::string id, int64_t timestamp = 0, std::string namespace_ = "") {
  Claim claim;
  claim.claim_id = std::move(id);
  claim.content_id = "content";
  claim.subject.id = "gene:a";
  claim.predicate = {"activates", "causal"};
  claim.object.id = "gene:b";
  claim.provenance.source_id = "doi:1";
  claim.timestamp = timestamp;
  claim.namespace_ = std::move(namespace_);
  return claim;
}

// A timestamp_idx key: the i64 as 8 bytes big-endian two's complement.
inline SeqBytes timestamp_key(int64_t timestamp) {
  return SeqBytes(static_cast<uint64_t>(timestamp));
}

// Writes the claim under `seq` with its claim_id_idx, content_id_idx,
// source_idx, predicate_idx and timestamp_idx entries.
inline void store_claim(const LmdbBackend& backend, uint64_t seq, const Claim& claim) {
  auto value = encode_stored_claim(claim);
  ASSERT_TRUE(value) << value.error().message();
  auto txn = backend.env->begin_write();
  ASSERT_TRUE(txn) << lmdb_error_text(txn.error());
  const SeqBytes key(seq);
  const LmdbDatabases& dbs = backend.dbs;
  ASSERT_EQ(txn->put(dbs.claims, key, *value), 0);
  ASSERT_EQ(txn->put(dbs.claim_id_idx, claim.claim_id, key), 0);
  ASSERT_EQ(txn->put(dbs.content_id_idx, claim.content_id, key), 0);
  ASSERT_EQ(txn->put(dbs.source_idx, claim.provenance.source_id, key), 0);
  ASSERT_EQ(txn->put(dbs.predicate_idx, claim.predicate.id, key), 0);
  ASSERT_EQ(txn->put(dbs.timestamp_idx, timestamp_key(claim.timestamp), key), 0);
  ASSERT_EQ(txn->commit(), 0);
}

// Stores the claims under seqs 1, 2, ...
inline void store_claims(const LmdbBackend& backend, const std::vector<Claim>& claims) {
  for (size_t i = 0; i < claims.size(); ++i) store_claim(backend, i + 1, claims[i]);
}

// What a status update to tombstoned leaves behind.
inline void tombstone(LmdbBackend& backend, const std::string& claim_id) {
  put_raw(*backend.env, backend.dbs.status_overrides, claim_id,
          std::string(1, static_cast<char>(ClaimStatus::Tombstoned)));
  backend.tombstoned.insert(claim_id);
}

inline std::vector<std::string> ids_of(const std::vector<Claim>& claims) {
  std::vector<std::string> ids;
  for (const Claim& claim : claims) ids.push_back(claim.claim_id);
  return ids;
}

// A backend on a fresh directory that lives as long as the fixture.
class ClaimQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = LmdbBackend::open(dir_.path().string());
    ASSERT_TRUE(opened) << opened.error().message();
    backend_ = std::move(*opened);
  }

  TempDir dir_;
  LmdbBackend backend_;
};

}  // namespace quorix::testing_support

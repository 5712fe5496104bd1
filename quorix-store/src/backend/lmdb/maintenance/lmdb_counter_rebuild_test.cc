#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/testing/lmdb_write_test_support.h"

namespace quorix {
namespace {

using testing_support::chunk_tuning;
using testing_support::DbDump;
using testing_support::dump_databases;
using testing_support::get_raw;
using testing_support::install_fault_plan;
using testing_support::open_backend;
using testing_support::put_raw;
using testing_support::seq_key;
using testing_support::TempDir;
using testing_support::write_claim_fixture;

// Claims that reach every counter rule: a second source and predicate, an
// object equal to its subject, empty predicate and source types, an object
// id past the key limits whose cut falls inside a two-byte character, and
// two pair keys that only differ past their first 500 bytes.
std::vector<Claim> varied_claims(size_t n) {
  std::vector<Claim> claims;
  for (size_t i = 0; i < n; ++i) {
    Claim claim = write_claim_fixture("c" + std::to_string(i));
    claim.confidence = 0.25 * static_cast<double>(i % 4);
    switch (i % 5) {
      case 1:
        claim.provenance.source_id = "doi:2";
        claim.predicate = {"inhibits", "causal"};
        break;
      case 2:
        claim.object.id = claim.subject.id;
        claim.predicate.predicate_type.clear();
        claim.provenance.source_type.clear();
        break;
      case 3:
      case 4:
        claim.object.id = std::string(489, 'o') + "\xC3\xA9" + std::string(40, static_cast<char>('a' + i));
        break;
    }
    claims.push_back(std::move(claim));
  }
  return claims;
}

// The store after upserting one entity and inserting `claims`.
DbDump written_store(const TempDir& dir, const std::vector<Claim>& claims, bool bulk_load_mode,
                     bool rebuild, uint64_t claim_chunk) {
  LmdbBackend backend = open_backend(dir, chunk_tuning(claim_chunk));
  backend.bulk_load_mode = bulk_load_mode;
  backend.upsert_entity("gene:a", "gene", "A", std::nullopt, 1);
  for (const Claim& claim : claims) EXPECT_TRUE(backend.insert_claim(claim));
  if (rebuild) {
    auto rebuilt = backend.rebuild_counters();
    EXPECT_TRUE(rebuilt) << rebuilt.error().message();
  }
  return dump_databases(backend);
}

// 4 claims end on an empty pass, 5 on a short one; both pass through a
// summary commit between passes.
class RebuildEqualsWritePath : public ::testing::TestWithParam<size_t> {};

TEST_P(RebuildEqualsWritePath, AfterBulkLoad) {
  const auto claims = varied_claims(GetParam());
  TempDir normal_dir, bulk_dir;
  const DbDump normal = written_store(normal_dir, claims, false, false, 2);
  // Bulk-load mode skipped entity_type_counts too; the recount fills it.
  EXPECT_EQ(written_store(bulk_dir, claims, true, true, 2), normal);
}

INSTANTIATE_TEST_SUITE_P(ClaimCounts, RebuildEqualsWritePath, ::testing::Values(4, 5));

TEST(RebuildCounters, DropsCountsNoStoredClaimSupports) {
  TempDir dir;
  const auto claims = varied_claims(3);
  const DbDump expected = written_store(dir, claims, false, false, 100);
  LmdbBackend backend = open_backend(dir);
  // Counters left by claims that are gone, a tombstone, and a claim value
  // that does not decode: none changes the recount.
  put_raw(*backend.env, backend.dbs.pred_pair_counts, "gone", std::string(16, '\x01'));
  put_raw(*backend.env, backend.dbs.pred_id_counts, "gone", std::string(8, '\x01'));
  ASSERT_TRUE(backend.update_claim_status("c1", ClaimStatus::Tombstoned));
  put_raw(*backend.env, backend.dbs.claims, seq_key(99), "\x07garbage");
  ASSERT_TRUE(backend.rebuild_counters());
  DbDump after = dump_databases(backend);
  after.erase("status_overrides");
  std::erase_if(after["claims"], [](const auto& entry) { return entry.first == seq_key(99); });
  EXPECT_EQ(after, expected);
  EXPECT_EQ(get_raw(*backend.env, backend.dbs.claim_summaries, seq_key(99)), std::nullopt);
}

TEST(RebuildCounters, FailedFinalCommitKeepsOldCountersAndEarlierSummaries) {
  TempDir dir;
  LmdbBackend backend = open_backend(dir, chunk_tuning(2));
  backend.bulk_load_mode = true;
  for (const Claim& claim : varied_claims(3)) ASSERT_TRUE(backend.insert_claim(claim));
  put_raw(*backend.env, backend.dbs.pred_id_counts, "old", std::string(8, '\x01'));
  auto plan = install_fault_plan(backend);
  plan->fail_nth(LmdbFaultSite::Commit, 2, MDB_MAP_FULL);

  auto rebuilt = backend.rebuild_counters();
  ASSERT_FALSE(rebuilt);
  EXPECT_TRUE(rebuilt.error().detail.starts_with("commit counters: MDB_MAP_FULL"))
      << rebuilt.error().detail;
  const DbDump after = dump_databases(backend);
  EXPECT_EQ(after.at("pred_id_counts"), (testing_support::DbEntries{{"old", std::string(8, '\x01')}}));
  ASSERT_EQ(after.at("claim_summaries").size(), 2u);  // the first pass's, committed between passes
  EXPECT_EQ(after.at("claim_summaries")[1].first, seq_key(1));
}

}  // namespace
}  // namespace quorix

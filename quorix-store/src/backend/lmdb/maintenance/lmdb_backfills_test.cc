/*
 * Tests for the three backfills and the causal_adj rebuild. Each bulk-load case builds the same
 * claims twice, once through the normal write path and once in bulk-load mode with passes of 2
 * records. It then backfills the bulk store and compares its five secondary tables with the normal
 * store's. Other tests cover an empty store, the summary probe's look at only the first and last
 * claim, and a rebuild after causal_adj is dropped.
 */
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
using testing_support::open_backend;
using testing_support::seq_key;
using testing_support::TempDir;
using testing_support::write_claim_fixture;

// Odd indexes get the "inhibits" predicate and every index with i % 3 == 2 reuses the subject as
// object, so n = 5 gives claims 1 and 3 on "inhibits" and claim 2 pointing at itself.
std::vector<Claim> sample_claims(size_t n) {
  std::vector<Claim> claims;
  for (size_t i = 0; i < n; ++i) {
    Claim claim = write_claim_fixture("c" + std::to_string(i));
    claim.confidence = 0.1 * static_cast<double>(i + 1);
    if (i % 2 == 1) claim.predicate = {"inhibits", "causal"};
    if (i % 3 == 2) claim.object.id = claim.subject.id;
    claims.push_back(std::move(claim));
  }
  return claims;
}

const char* const kBackfilledTables[] = {"claim_summaries", "pred_id_counts", "entity_pred_counts",
                                         "entity_src_counts", "pred_pair_counts"};

// Keeps only the backfilled tables that the dump holds, so tables the backfills never write cannot
// make the stores differ.
DbDump backfilled_tables(const LmdbBackend& backend) {
  const DbDump all = dump_databases(backend);
  DbDump tables;
  for (const char* name : kBackfilledTables) {
    if (all.contains(name)) tables[name] = all.at(name);
  }
  return tables;
}

// 4 claims in passes of 2 end on an empty pass, 5 on a short one.
class BackfillAfterBulkLoad : public ::testing::TestWithParam<size_t> {};

// With passes of 2, n = 5 runs passes of 2, 2 and 1 and stops on the short pass; n = 4 runs 2 and
// 2, then stops on an empty third pass.
TEST_P(BackfillAfterBulkLoad, GivesTheWritePathsTables) {
  const size_t n = GetParam();
  TempDir normal_dir, bulk_dir;
  LmdbBackend normal = open_backend(normal_dir);
  for (const Claim& claim : sample_claims(n)) ASSERT_TRUE(normal.insert_claim(claim));

  LmdbBackend bulk = open_backend(bulk_dir, chunk_tuning(2));
  bulk.bulk_load_mode = true;
  for (const Claim& claim : sample_claims(n)) ASSERT_TRUE(bulk.insert_claim(claim));
  EXPECT_EQ(bulk.backfill_claim_summaries().value(), n);
  EXPECT_EQ(bulk.backfill_analytics_counters().value(), n);
  // The samples use two predicate ids, the fixture's and "inhibits", so two counter entries are
  // written.
  EXPECT_EQ(bulk.backfill_pred_id_counts().value(), 2u);
  EXPECT_EQ(backfilled_tables(bulk), backfilled_tables(normal));

  // Done once: the second calls find their tables filled.
  EXPECT_EQ(bulk.backfill_claim_summaries().value(), 0u);
  EXPECT_EQ(bulk.backfill_analytics_counters().value(), 0u);
  // This is still 2 rather than 0 because an already filled pred_id_counts returns its count of
  // readable entries.
  EXPECT_EQ(bulk.backfill_pred_id_counts().value(), 2u);
  EXPECT_EQ(backfilled_tables(bulk), backfilled_tables(normal));
}

INSTANTIATE_TEST_SUITE_P(ClaimCounts, BackfillAfterBulkLoad, ::testing::Values(4, 5));

TEST(Backfills, EmptyStoreGivesZero) {
  TempDir dir;
  LmdbBackend backend = open_backend(dir);
  EXPECT_EQ(backend.backfill_claim_summaries().value(), 0u);
  EXPECT_EQ(backend.backfill_analytics_counters().value(), 0u);
  EXPECT_EQ(backend.backfill_pred_id_counts().value(), 0u);
  EXPECT_EQ(backfilled_tables(backend), DbDump{});
}

// Only the first and last claims are looked at to decide whether to run.
TEST(Backfills, SummaryTestLooksAtFirstAndLastClaim) {
  struct Case {
    uint64_t missing_seq;
    uint64_t written;
  };
  // Deleting the summary of seq 2, the last claim, makes the probe rewrite all 3 summaries.
  // Deleting seq 1, a middle claim, goes unseen, so nothing is written.
  for (const Case& c : {Case{2, 3}, Case{1, 0}}) {
    TempDir dir;
    LmdbBackend backend = open_backend(dir);
    for (const Claim& claim : sample_claims(3)) ASSERT_TRUE(backend.insert_claim(claim));
    const DbDump full = backfilled_tables(backend);
    {
      auto txn = backend.env->begin_write();
      ASSERT_TRUE(txn);
      ASSERT_EQ(txn->del(backend.dbs.claim_summaries, seq_key(c.missing_seq)), 0);
      ASSERT_EQ(txn->commit(), 0);
    }
    EXPECT_EQ(backend.backfill_claim_summaries().value(), c.written) << c.missing_seq;
    // The tables match the full dump again only when the backfill ran.
    EXPECT_EQ(backfilled_tables(backend) == full, c.written > 0) << c.missing_seq;
  }
}

TEST(RebuildCausalAdj, PutsBackTheWritePathsEntries) {
  TempDir dir;
  LmdbBackend backend = open_backend(dir, chunk_tuning(2));
  std::vector<Claim> claims = sample_claims(3);
  // subject 0x1F predicate of exactly 490 bytes is kept; 491 bytes, or an
  // object of 491 bytes, is left out; a non-causal predicate is never read.
  Claim at_limit = write_claim_fixture("at_limit");
  // The key is subject, one separator byte and predicate, so this subject makes the key exactly
  // 490 bytes.
  at_limit.subject.id = std::string(490 - 1 - at_limit.predicate.id.size(), 's');
  Claim long_key = write_claim_fixture("long_key");
  long_key.subject.id = at_limit.subject.id + "s";
  Claim long_object = write_claim_fixture("long_object");
  long_object.object.id = std::string(491, 'o');
  Claim associated = write_claim_fixture("associated");
  associated.predicate = {"associated_with", "correlative"};
  for (Claim* claim : {&at_limit, &long_key, &long_object, &associated}) claims.push_back(*claim);
  for (const Claim& claim : claims) ASSERT_TRUE(backend.insert_claim(claim));
  const auto written = dump_databases(backend).at("causal_adj");
  {
    auto txn = backend.env->begin_write();
    ASSERT_TRUE(txn);
    ASSERT_EQ(txn->drop(backend.dbs.causal_adj), 0);
    ASSERT_EQ(txn->commit(), 0);
  }
  EXPECT_EQ(backend.rebuild_causal_adj().value(), 4u);  // 3 samples and at_limit
  EXPECT_EQ(dump_databases(backend).at("causal_adj"), written);
  // The rebuild checks nothing before it runs, so a second call collects the same 4 pairs and puts
  // them again. The table still matches because a pair already present stays once.
  EXPECT_EQ(backend.rebuild_causal_adj().value(), 4u);
  EXPECT_EQ(dump_databases(backend).at("causal_adj"), written);
}

}  // namespace
}  // namespace quorix

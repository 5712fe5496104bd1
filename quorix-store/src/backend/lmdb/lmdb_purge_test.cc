/*
 * Tests purge_source and clear_aliases on real stores in temporary directories: claims, id entries
 * and summaries go in chunk-sized write transactions while other indexes keep their seqs;
 * undecodable claims stay; purged seqs are not handed out again, after a reopen or by a second
 * store on the directory; and aliases are rebuilt only when a same_as claim was purged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/lmdb_seq.h"
#include "backend/lmdb/lmdb_write_test_support.h"

namespace quorix {
namespace {

using testing_support::dump_databases;
using testing_support::get_raw;
using testing_support::install_fault_plan;
using testing_support::open_backend;
using testing_support::put_raw;
using testing_support::seq_key;
using testing_support::TempDir;
using testing_support::write_claim_fixture;

Claim sourced(std::string claim_id, std::string source_id) {
  Claim claim = write_claim_fixture(std::move(claim_id));
  claim.provenance.source_id = std::move(source_id);
  return claim;
}

// The predicate name passed here decides whether purge_source treats the claim as same_as and
// rebuilds aliases.
Claim alias_claim(std::string claim_id, std::string predicate, std::string a, std::string b,
                  std::string source_id) {
  Claim claim = sourced(std::move(claim_id), std::move(source_id));
  claim.predicate = {std::move(predicate), "identity"};
  claim.subject.id = std::move(a);
  claim.object.id = std::move(b);
  return claim;
}

// A small chunk makes a handful of claims span several purge transactions.
LmdbTuning small_chunks(uint64_t small_chunk) {
  LmdbTuning tuning;
  tuning.small_chunk = small_chunk;
  return tuning;
}

TEST(PurgeSource, DeletesClaimsIdsAndSummariesInChunks) {
  TempDir dir;
  LmdbBackend backend = open_backend(dir, small_chunks(2));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(backend.insert_claim(sourced("x" + std::to_string(i), "X")));
  ASSERT_TRUE(backend.insert_claim(sourced("y", "Y")));
  const auto source_idx_before = dump_databases(backend).at("source_idx");
  // The fault plan is used here only to count write transactions begun.
  auto plan = install_fault_plan(backend);

  EXPECT_EQ(backend.purge_source("X").value(), 5u);
  EXPECT_EQ(plan->calls(LmdbFaultSite::BeginWrite), 3u);  // 2 + 2 + 1 seqs
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(backend.claim_exists("x" + std::to_string(i)));
  EXPECT_TRUE(backend.claims_by_index_key(backend.dbs.source_idx, "X").empty());
  const auto after = dump_databases(backend);
  EXPECT_EQ(after.at("claims").size(), 1u);
  // Seqs start at 0, so x0 to x4 held 0 to 4 and y holds 5, whose summary is the only one left.
  EXPECT_EQ(after.at("claim_summaries"), (testing_support::DbEntries{
                                             {seq_key(5), after.at("claim_summaries")[0].second}}));
  EXPECT_EQ(after.at("source_idx"), source_idx_before);  // other indexes keep the seqs

  // A repeat finds the seqs but no claims; an unknown source writes nothing.
  EXPECT_EQ(backend.purge_source("X").value(), 0u);
  // The repeat finds every claims lookup empty, so no chunk purges anything, next_seq is not
  // rewritten and each database is byte-identical.
  EXPECT_EQ(dump_databases(backend), after);
  const uint64_t begins = plan->calls(LmdbFaultSite::BeginWrite);
  // An unknown source yields no seqs, so the chunk loop never runs and no write transaction is
  // begun.
  EXPECT_EQ(backend.purge_source("nobody").value(), 0u);
  EXPECT_EQ(plan->calls(LmdbFaultSite::BeginWrite), begins);
}

TEST(PurgeSource, LeavesAnUndecodableClaimInPlace) {
  TempDir dir;
  LmdbBackend backend = open_backend(dir);
  ASSERT_TRUE(backend.insert_claim(sourced("x0", "X")));
  // A value decode_stored_claim rejects; purge skips it without deleting or counting it, so the
  // count of 1 is x0 alone.
  put_raw(*backend.env, backend.dbs.claims, seq_key(7), "\x07garbage");
  // Listing seq 7 under source X makes the purge visit it.
  put_raw(*backend.env, backend.dbs.source_idx, "X", seq_key(7));
  EXPECT_EQ(backend.purge_source("X").value(), 1u);
  EXPECT_EQ(get_raw(*backend.env, backend.dbs.claims, seq_key(7)), "\x07garbage");
}

// The purged claims held the highest seqs; stale index entries still name
// them, so a claim written later, also after a reopen, must not get one.
TEST(PurgeSource, PurgedSeqsAreNeverGivenOutAgain) {
  TempDir dir;
  {
    LmdbBackend backend = open_backend(dir);
    ASSERT_TRUE(backend.insert_claim(sourced("keep", "K")));
    ASSERT_TRUE(backend.insert_claim(sourced("x0", "X")));
    ASSERT_TRUE(backend.insert_claim(sourced("x1", "X")));
    ASSERT_EQ(backend.purge_source("X").value(), 2u);
    // Waiting for the close makes the reopen read the files afresh, so the counter comes from
    // disk: the last claims key is keep's 0, but the persisted next_seq of 3 wins.
    backend.close_env().wait();
  }
  LmdbBackend reopened = open_backend(dir);
  ASSERT_TRUE(reopened.insert_claim(sourced("new", "N")));
  const auto claims = dump_databases(reopened).at("claims");
  ASSERT_EQ(claims.size(), 2u);
  // keep, x0 and x1 held 0, 1 and 2, so the new claim must get 3, not 1.
  EXPECT_EQ(claims[1].first, seq_key(3));
  EXPECT_TRUE(reopened.claims_by_index_key(reopened.dbs.source_idx, "X").empty());
}

// A second store on the same directory keeps its own in-memory counter; it
// must still skip the numbers the first store's purge retired.
TEST(PurgeSource, ASecondStoreOnTheDirectoryDoesNotReusePurgedSeqs) {
  TempDir dir;
  LmdbBackend purging = open_backend(dir);
  // The second store is opened before any write, so anything it learns of the purge comes after
  // opening.
  LmdbBackend other = open_backend(dir);
  ASSERT_TRUE(purging.insert_claim(sourced("keep", "K")));
  ASSERT_TRUE(purging.insert_claim(sourced("x0", "X")));
  ASSERT_EQ(purging.purge_source("X").value(), 1u);
  ASSERT_TRUE(other.insert_claim(sourced("new", "N")));
  const auto claims = dump_databases(other).at("claims");
  ASSERT_EQ(claims.size(), 2u);
  // keep holds 0 and the purged x0 held 1, so the other store's claim must take 2 rather than
  // reuse 1.
  EXPECT_EQ(claims[1].first, seq_key(2));
}

TEST(PurgeSource, RebuildsAliasesFromTheRemainingSameAsClaims) {
  TempDir dir;
  LmdbBackend backend = open_backend(dir);
  ASSERT_TRUE(backend.insert_claim(alias_claim("ab", "same_as", "a", "b", "X")));
  ASSERT_TRUE(backend.insert_claim(alias_claim("bc", "same_as", "b", "c", "K")));
  ASSERT_TRUE(backend.insert_claim(alias_claim("split", "not_same_as", "c", "-", "K")));
  // The not_same_as claim has split c from b before the purge.
  ASSERT_NE(backend.aliases.find("c"), backend.aliases.find("b"));

  // Purging ab leaves bc as the only same_as claim; the rebuild joins b and c again because splits
  // are not replayed, and leaves a alone.
  ASSERT_EQ(backend.purge_source("X").value(), 1u);
  EXPECT_FALSE(backend.aliases_dirty);  // flushed
  EXPECT_EQ(backend.aliases.find("a"), "a");
  EXPECT_EQ(backend.aliases.find("c"), backend.aliases.find("b"));  // the split is undone
  // The persisted table must agree with the in-memory one after the rebuild.
  auto stored = LmdbBackend::load_aliases(*backend.env->begin_read(), backend.dbs.meta_blobs);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->find("c"), backend.aliases.find("c"));
}

TEST(PurgeSource, WithoutSameAsLeavesTheAliasTable) {
  TempDir dir;
  LmdbBackend backend = open_backend(dir);
  ASSERT_TRUE(backend.insert_claim(alias_claim("ab", "same_as", "a", "b", "K")));
  ASSERT_TRUE(backend.insert_claim(sourced("x0", "X")));
  // Flushing first fixes the stored bytes, so any rewrite by the purge would show as a difference.
  ASSERT_TRUE(backend.flush_meta());
  const auto stored = get_raw(*backend.env, backend.dbs.meta_blobs, "aliases");
  ASSERT_EQ(backend.purge_source("X").value(), 1u);
  EXPECT_EQ(get_raw(*backend.env, backend.dbs.meta_blobs, "aliases"), stored);
  EXPECT_EQ(backend.aliases.find("a"), backend.aliases.find("b"));
}

TEST(ClearAliases, WithoutSameAsClaimsStoresAnEmptyTable) {
  TempDir dir;
  LmdbBackend backend = open_backend(dir);
  backend.aliases.unite("a", "b");
  ASSERT_TRUE(backend.clear_aliases());
  EXPECT_EQ(backend.aliases.find("a"), "a");
  // clear_aliases marks the table dirty before its first flush, so the empty table is written even
  // with no same_as claims to replay.
  EXPECT_EQ(get_raw(*backend.env, backend.dbs.meta_blobs, "aliases"), encode_record(UnionFind()));
}

}  // namespace
}  // namespace quorix

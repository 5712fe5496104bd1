#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/lmdb/layout/lmdb_seq.h"
#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/meta/lmdb_alias_state.h"
#include "backend/lmdb/testing/lmdb_write_test_support.h"
#include "model/records/stored_claim.h"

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

Claim alias_claim(std::string claim_id, std::string predicate, std::string a, std::string b,
                  std::string source_id) {
  Claim claim = testing_support::alias_claim(std::move(claim_id), std::move(predicate),
                                             std::move(a), std::move(b));
  claim.provenance.source_id = std::move(source_id);
  return claim;
}

LmdbTuning small_chunks(uint64_t small_chunk) {
  LmdbTuning tuning;
  tuning.small_chunk = small_chunk;
  return tuning;
}

// Takes every free reader slot of the environment from threads of its own
// until destroyed, so that a read transaction begun on any other new thread
// fails (MDB_READERS_FULL).
class FullReaderTable {
 public:
  explicit FullReaderTable(const lmdb::Environment& env) {
    for (unsigned i = 0; i < kMaxReaders; ++i) {
      holders_.emplace_back([this, &env] {
        auto txn = env.begin_read();  // fails once the table is full: fine
        std::unique_lock lock(mutex_);
        ++started_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
      });
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return started_ == kMaxReaders; });
  }
  ~FullReaderTable() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    for (std::thread& holder : holders_) holder.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  unsigned started_ = 0;
  bool released_ = false;
  std::vector<std::thread> holders_;
};

TEST(PurgeSource, DeletesClaimsIdsAndSummariesInChunks) {
  TempDir dir;
  LmdbBackend backend = open_backend(dir, small_chunks(2));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(backend.insert_claim(sourced("x" + std::to_string(i), "X")));
  ASSERT_TRUE(backend.insert_claim(sourced("y", "Y")));
  const auto source_idx_before = dump_databases(backend).at("source_idx");
  auto plan = install_fault_plan(backend);

  EXPECT_EQ(backend.purge_source("X").value(), 5u);
  EXPECT_EQ(plan->calls(LmdbFaultSite::BeginWrite), 3u);  // 2 + 2 + 1 seqs
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(backend.claim_exists("x" + std::to_string(i)));
  EXPECT_TRUE(backend.claims_by_index_key(backend.dbs.source_idx, "X").empty());
  const auto after = dump_databases(backend);
  EXPECT_EQ(after.at("claims").size(), 1u);
  EXPECT_EQ(after.at("claim_summaries"), (testing_support::DbEntries{
                                             {seq_key(5), after.at("claim_summaries")[0].second}}));
  EXPECT_EQ(after.at("source_idx"), source_idx_before);  // other indexes keep the seqs

  // A repeat finds the seqs but no claims; an unknown source writes nothing.
  EXPECT_EQ(backend.purge_source("X").value(), 0u);
  EXPECT_EQ(dump_databases(backend), after);
  const uint64_t begins = plan->calls(LmdbFaultSite::BeginWrite);
  EXPECT_EQ(backend.purge_source("nobody").value(), 0u);
  EXPECT_EQ(plan->calls(LmdbFaultSite::BeginWrite), begins);
}

TEST(PurgeSource, LeavesAnUndecodableClaimInPlace) {
  TempDir dir;
  LmdbBackend backend = open_backend(dir);
  ASSERT_TRUE(backend.insert_claim(sourced("x0", "X")));
  put_raw(*backend.env, backend.dbs.claims, seq_key(7), "\x07garbage");
  put_raw(*backend.env, backend.dbs.source_idx, "X", seq_key(7));
  EXPECT_EQ(backend.purge_source("X").value(), 1u);
  EXPECT_EQ(get_raw(*backend.env, backend.dbs.claims, seq_key(7)), "\x07garbage");
}

// Commits fillers into meta_blobs, smaller and smaller, until not even the
// smallest fits: a write that then needs a page the last commit did not
// free fails with MDB_MAP_FULL.
void take_every_free_page(const LmdbBackend& backend) {
  int filler = 0;
  for (size_t size = 64 << 10; size >= 16; size /= 4) {
    while (true) {
      auto txn = backend.env->begin_write();
      ASSERT_TRUE(txn);
      const std::string key = "filler" + std::to_string(filler++);
      const std::string value(size, 'f');
      if (txn->put(backend.dbs.meta_blobs, key, value) != 0 || txn->commit() != 0) break;
    }
  }
}

// In a full map LMDB refuses a delete for want of a page and ends the
// chunk's transaction. The purge reports that first failure, not a later
// step of the ended transaction, and commits nothing of the chunk; reopened
// with its map sized from the data file again, the store purges.
TEST(PurgeSource, AFullMapIsReportedAsTheCause) {
  TempDir dir;
  constexpr uint64_t kStored = 500;
  {
    LmdbTuning small_map;
    small_map.map_size = 1 << 20;
    LmdbBackend backend = open_backend(dir, small_map);
    std::vector<Claim> claims;
    for (uint64_t i = 0; i < kStored; ++i) claims.push_back(sourced("x" + std::to_string(i), "X"));
    ASSERT_EQ(backend.insert_claims_batch(std::move(claims)), kStored);
    take_every_free_page(backend);
    const auto before = dump_databases(backend);
    auto purged = backend.purge_source("X");
    ASSERT_FALSE(purged);
    EXPECT_EQ(purged.error().detail,
              "purge delete: MDB_MAP_FULL: Environment mapsize limit reached (close and reopen "
              "the store, which sizes its map from the data file again, or compact it)");
    EXPECT_EQ(dump_databases(backend), before);
    backend.close_env().wait();
  }
  LmdbBackend reopened = open_backend(dir);
  EXPECT_EQ(reopened.purge_source("X").value(), kStored);
}

// A delete that LMDB refuses without ending the transaction (an empty key,
// which no database can hold) is passed over: the claim counts as purged
// and the claims after it are purged too.
TEST(PurgeSource, ADeleteRefusedWithoutEndingTheTransactionIsPassedOver) {
  TempDir dir;
  LmdbBackend backend = open_backend(dir);
  ASSERT_TRUE(backend.insert_claim(sourced("x0", "X")));
  const auto without_id = encode_stored_claim(sourced("", "X"));
  ASSERT_TRUE(without_id);
  put_raw(*backend.env, backend.dbs.claims, seq_key(1), *without_id);
  put_raw(*backend.env, backend.dbs.source_idx, "X", seq_key(1));
  backend.next_seq = 2;
  ASSERT_TRUE(backend.insert_claim(sourced("x2", "X")));

  EXPECT_EQ(backend.purge_source("X").value(), 3u);
  EXPECT_EQ(backend.count_claims(), 0u);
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
    backend.close_env().wait();
  }
  LmdbBackend reopened = open_backend(dir);
  ASSERT_TRUE(reopened.insert_claim(sourced("new", "N")));
  const auto claims = dump_databases(reopened).at("claims");
  ASSERT_EQ(claims.size(), 2u);
  EXPECT_EQ(claims[1].first, seq_key(3));
  EXPECT_TRUE(reopened.claims_by_index_key(reopened.dbs.source_idx, "X").empty());
}

// A second store on the same directory keeps its own in-memory counter; it
// must still skip the numbers the first store's purge retired.
TEST(PurgeSource, ASecondStoreOnTheDirectoryDoesNotReusePurgedSeqs) {
  TempDir dir;
  LmdbBackend purging = open_backend(dir);
  LmdbBackend other = open_backend(dir);
  ASSERT_TRUE(purging.insert_claim(sourced("keep", "K")));
  ASSERT_TRUE(purging.insert_claim(sourced("x0", "X")));
  ASSERT_EQ(purging.purge_source("X").value(), 1u);
  ASSERT_TRUE(other.insert_claim(sourced("new", "N")));
  const auto claims = dump_databases(other).at("claims");
  ASSERT_EQ(claims.size(), 2u);
  EXPECT_EQ(claims[1].first, seq_key(2));
}

// The rebuild replays the remaining same_as and not_same_as claims in the
// order they were written: a split stays split, and a join made after a
// split stays joined.
TEST(PurgeSource, RebuildsAliasesFromTheRemainingAliasClaimsInOrder) {
  TempDir dir;
  LmdbBackend backend = open_backend(dir);
  ASSERT_TRUE(backend.insert_claim(alias_claim("ab", "same_as", "a", "b", "X")));
  ASSERT_TRUE(backend.insert_claim(alias_claim("bc", "same_as", "b", "c", "K")));
  ASSERT_TRUE(backend.insert_claim(alias_claim("cd", "same_as", "c", "d", "K")));
  ASSERT_TRUE(backend.insert_claim(alias_claim("split", "not_same_as", "c", "-", "K")));
  ASSERT_TRUE(backend.insert_claim(alias_claim("ef", "same_as", "e", "f", "K")));
  ASSERT_TRUE(backend.insert_claim(alias_claim("split2", "not_same_as", "e", "-", "K")));
  ASSERT_TRUE(backend.insert_claim(alias_claim("fe", "same_as", "f", "e", "K")));

  ASSERT_EQ(backend.purge_source("X").value(), 1u);
  EXPECT_FALSE(backend.alias_state().dirty());  // flushed
  EXPECT_EQ(backend.alias_table().group_readonly("a"), UnionFind::MemberSet{"a"});
  EXPECT_EQ(backend.alias_table().group_readonly("b"), (UnionFind::MemberSet{"b", "d"}));
  EXPECT_EQ(backend.alias_table().group_readonly("c"), UnionFind::MemberSet{"c"});
  EXPECT_EQ(backend.alias_table().group_readonly("e"), (UnionFind::MemberSet{"e", "f"}));
  auto stored = LmdbBackend::load_aliases(*backend.env->begin_read(), backend.dbs.meta_blobs);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->group_readonly("b"), (UnionFind::MemberSet{"b", "d"}));
}

// A purged claim takes its status override along: the same id written again
// starts with its own status, visible.
TEST(PurgeSource, DropsTheStatusOverrideOfAPurgedClaim) {
  for (const ClaimStatus status : {ClaimStatus::Tombstoned, ClaimStatus::Verified}) {
    TempDir dir;
    LmdbBackend backend = open_backend(dir);
    ASSERT_TRUE(backend.insert_claim(sourced("c", "X")));
    ASSERT_TRUE(backend.update_claim_status("c", status).value());
    ASSERT_EQ(backend.purge_source("X").value(), 1u);
    EXPECT_FALSE(backend.tombstoned.contains("c"));
    EXPECT_EQ(get_raw(*backend.env, backend.dbs.status_overrides, "c"), std::nullopt);

    ASSERT_TRUE(backend.insert_claim(sourced("c", "Y")));
    const auto again = backend.get_claim("c");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, ClaimStatus::Active);
    EXPECT_EQ(backend.claims_by_index_key(backend.dbs.source_idx, "Y").size(), 1u);
    backend.close_env().wait();
    LmdbBackend reopened = open_backend(dir);
    EXPECT_FALSE(reopened.tombstoned.contains("c"));
  }
}

TEST(PurgeSource, WithoutSameAsLeavesTheAliasTable) {
  TempDir dir;
  LmdbBackend backend = open_backend(dir);
  ASSERT_TRUE(backend.insert_claim(alias_claim("ab", "same_as", "a", "b", "K")));
  ASSERT_TRUE(backend.insert_claim(sourced("x0", "X")));
  ASSERT_TRUE(backend.flush_meta());
  const auto stored = get_raw(*backend.env, backend.dbs.meta_blobs, "aliases");
  ASSERT_EQ(backend.purge_source("X").value(), 1u);
  EXPECT_EQ(get_raw(*backend.env, backend.dbs.meta_blobs, "aliases"), stored);
  EXPECT_EQ(backend.alias_table().find_readonly("a"), backend.alias_table().find_readonly("b"));
}

TEST(ClearAliases, WithoutSameAsClaimsStoresAnEmptyTable) {
  TempDir dir;
  LmdbBackend backend = open_backend(dir);
  backend.apply_alias_predicate(alias_claim("ab", "same_as", "a", "b", "K"));
  ASSERT_TRUE(backend.clear_aliases());
  EXPECT_EQ(backend.alias_table().find_readonly("a"), "a");
  EXPECT_EQ(get_raw(*backend.env, backend.dbs.meta_blobs, "aliases"), encode_record(UnionFind()));
}

// The rebuild runs inside the flush's write transaction: a flush that
// fails changes nothing, neither the table in memory nor the stored one.
TEST(ClearAliases, FailedFlushKeepsTheTable) {
  TempDir dir;
  LmdbBackend backend = open_backend(dir);
  ASSERT_TRUE(backend.insert_claim(alias_claim("ab", "same_as", "a", "b", "K")));
  ASSERT_TRUE(backend.flush_meta());
  const auto stored = get_raw(*backend.env, backend.dbs.meta_blobs, "aliases");
  UnionFind with_c_and_d = backend.alias_table();
  with_c_and_d.unite("c", "d");  // not backed by a claim: a rebuild drops it
  backend.alias_state().replace_table_for_testing(with_c_and_d);

  install_fault_plan(backend)->fail_nth(LmdbFaultSite::Commit, 1, MDB_MAP_FULL);
  const auto cleared = backend.clear_aliases();
  ASSERT_FALSE(cleared);
  EXPECT_TRUE(cleared.error().detail.starts_with("commit: ")) << cleared.error().detail;
  EXPECT_EQ(backend.alias_table().group_readonly("c"), (UnionFind::MemberSet{"c", "d"}));
  EXPECT_FALSE(backend.alias_state().dirty());
  EXPECT_EQ(get_raw(*backend.env, backend.dbs.meta_blobs, "aliases"), stored);

  ASSERT_TRUE(backend.clear_aliases());
  EXPECT_EQ(backend.alias_table().group_readonly("c"), UnionFind::MemberSet{"c"});
  EXPECT_EQ(backend.alias_table().group_readonly("a"), (UnionFind::MemberSet{"a", "b"}));
}

// It needs no reader slot: a full reader table does not stop it.
TEST(ClearAliases, RunsWithAFullReaderTable) {
  TempDir dir;
  LmdbBackend backend = open_backend(dir);
  ASSERT_TRUE(backend.insert_claim(alias_claim("ab", "same_as", "a", "b", "K")));
  backend.alias_state().replace_table_for_testing(UnionFind());
  StoreResult<void> cleared;
  {
    FullReaderTable full(*backend.env);
    std::thread([&] { cleared = backend.clear_aliases(); }).join();
  }
  ASSERT_TRUE(cleared) << cleared.error().detail;
  EXPECT_EQ(backend.alias_table().group_readonly("a"), (UnionFind::MemberSet{"a", "b"}));
}

TEST(ClearAliases, OnAClosedStoreFaultsAndChangesNothing) {
  TempDir dir;
  LmdbBackend backend = open_backend(dir);
  ASSERT_TRUE(backend.insert_claim(alias_claim("ab", "same_as", "a", "b", "K")));
  ASSERT_TRUE(backend.flush_meta());
  backend.close_env().wait();

  EXPECT_THROW((void)backend.clear_aliases(), ClosedEnvironmentFault);
  EXPECT_EQ(backend.alias_table().group_readonly("a"), (UnionFind::MemberSet{"a", "b"}));
  EXPECT_FALSE(backend.alias_state().dirty());
  EXPECT_TRUE(backend.flush_meta());  // so close still succeeds
}

}  // namespace
}  // namespace quorix

/*
 * Exercises the meta flush and reopen of LmdbBackend against a real environment in a temporary
 * directory. The fixture opens a store, reads raw meta_blobs values with get_raw, seeds them with
 * put_raw and injects LMDB failures through a fault plan installed on the environment. The cases
 * cover what a flush writes and when, that the stored counter never drops, and that a failed flush
 * keeps its dirty state for a retry. They also cover the sequence derived from claims, reloading
 * after reopen, and behaviour after close.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "backend/lmdb/layout/lmdb_seq.h"
#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/meta/lmdb_alias_state.h"
#include "backend/lmdb/testing/lmdb_write_test_support.h"

namespace quorix {
namespace {

using testing_support::alias_claim;
using testing_support::get_raw;
using testing_support::put_raw;
using testing_support::TempDir;
using testing_support::u64_le;

class LmdbMetaTest : public ::testing::Test {
 protected:
  // Each test opens its own store in a fresh temporary directory, so no blob survives from one
  // test to the next.
  void SetUp() override {
    auto opened = LmdbBackend::open(dir_.path().string());
    ASSERT_TRUE(opened) << opened.error().message();
    backend_ = std::move(*opened);
  }

  std::optional<std::string> blob(std::string_view key) {
    return get_raw(*backend_.env, backend_.dbs.meta_blobs, key);
  }
  void change_metadata() {
    backend_.metadata.register_vocabulary("ns", {{"gene"}, {}, {}});
    // The flag is set by hand so that flush_meta sees metadata to write.
    backend_.metadata_dirty = true;
  }
  // The table in memory with a and b united, not marked dirty.
  void unite_a_and_b_in_memory() {
    UnionFind a_with_b;
    a_with_b.unite("a", "b");
    // replace_table_for_testing swaps the table without setting the dirty flag, so a flush treats
    // this change as already stored.
    backend_.alias_state().replace_table_for_testing(a_with_b);
  }
  std::shared_ptr<LmdbFaultPlan> install_fault_plan() {
    auto plan = std::make_shared<LmdbFaultPlan>();
    backend_.env->set_fault_plan(plan);
    return plan;
  }

  TempDir dir_;
  LmdbBackend backend_;
};

TEST_F(LmdbMetaTest, FlushWithNothingDirtyTouchesNothing) {
  backend_.next_seq = 7;
  unite_a_and_b_in_memory();  // changed, but not marked dirty
  auto plan = install_fault_plan();
  // Only the unmarked alias change exists here, so the flush returns without a write transaction
  // and not even next_seq 7 is written.
  ASSERT_TRUE(backend_.flush_meta());
  EXPECT_EQ(plan->calls(LmdbFaultSite::BeginWrite), 0u);
  EXPECT_EQ(blob("next_seq"), std::nullopt);
  EXPECT_EQ(blob("aliases"), std::nullopt);
}

TEST_F(LmdbMetaTest, FlushWritesOnlyTheDirtyBlobsAndTheCounter) {
  backend_.next_seq = 7;
  unite_a_and_b_in_memory();
  change_metadata();
  ASSERT_TRUE(backend_.flush_meta());
  EXPECT_FALSE(backend_.metadata_dirty);
  EXPECT_EQ(blob("metadata"), encode_record(backend_.metadata));
  EXPECT_EQ(blob("next_seq"), u64_le(7));
  // Only metadata was dirty, so the aliases and their mark stay unwritten although the table
  // differs in memory.
  EXPECT_EQ(blob("aliases"), std::nullopt);
  EXPECT_EQ(blob("aliases_next_seq"), std::nullopt);

  backend_.apply_alias_predicate(alias_claim("ab", "same_as", "a", "b"));  // marks it dirty
  ASSERT_TRUE(backend_.flush_meta());
  EXPECT_EQ(blob("aliases"), encode_record(backend_.alias_table()));
  EXPECT_FALSE(backend_.alias_state().dirty());
}

// The alias table's mark is the end of claims, as the flush's write
// transaction sees it, not this store's own counter: a larger stored
// counter (claims purged at the end) counts.
TEST_F(LmdbMetaTest, AliasMarkIsTheEndOfClaims) {
  put_raw(*backend_.env, backend_.dbs.meta_blobs, "next_seq", u64_le(50));
  backend_.next_seq = 3;
  backend_.apply_alias_predicate(alias_claim("ab", "same_as", "a", "b"));
  ASSERT_TRUE(backend_.flush_meta());
  EXPECT_EQ(blob("aliases_next_seq"), u64_le(50));
  EXPECT_EQ(blob("next_seq"), u64_le(50));
}

// Stored 50 against in-memory 3: the flush writes 50 back and raises next_seq to 50.
TEST_F(LmdbMetaTest, FlushNeverLowersTheStoredCounter) {
  put_raw(*backend_.env, backend_.dbs.meta_blobs, "next_seq", u64_le(50));
  backend_.next_seq = 3;
  change_metadata();
  ASSERT_TRUE(backend_.flush_meta());
  EXPECT_EQ(blob("next_seq"), u64_le(50));
  EXPECT_EQ(backend_.next_seq, 50u);
}

TEST_F(LmdbMetaTest, FailedFlushKeepsItsWorkForTheNextOne) {
  const std::string map_full = "MDB_MAP_FULL: Environment mapsize limit reached";
  // Each case fails one LMDB call with MDB_MAP_FULL. With aliases and metadata both dirty, the
  // fourth put carries the next_seq context, so the three puts before it are the alias and
  // metadata writes.
  const struct {
    LmdbFaultSite site;
    uint64_t nth;
    std::string detail;
  } cases[] = {
      {LmdbFaultSite::BeginWrite, 1, "begin_write: " + map_full},
      {LmdbFaultSite::Put, 1, "put: " + map_full},
      {LmdbFaultSite::Put, 2, "put: " + map_full},
      {LmdbFaultSite::Put, 3, "put: " + map_full},
      {LmdbFaultSite::Put, 4, "put next_seq: " + map_full},
      {LmdbFaultSite::Commit, 1, "commit: " + map_full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    // A fresh directory and backend for each case, so one case's partial writes and fault plan
    // never reach the next.
    TempDir dir;
    auto backend = LmdbBackend::open(dir.path().string());
    ASSERT_TRUE(backend);
    backend->next_seq = 9;
    backend->apply_alias_predicate(alias_claim("ab", "same_as", "a", "b"));
    backend->metadata_dirty = true;
    auto plan = std::make_shared<LmdbFaultPlan>();
    plan->fail_nth(c.site, c.nth, MDB_MAP_FULL);
    backend->env->set_fault_plan(plan);

    auto failed = backend->flush_meta();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().detail, c.detail);
    // The failed flush must leave both dirty flags set and nothing visible on disk, whichever call
    // failed.
    EXPECT_TRUE(backend->alias_state().dirty() && backend->metadata_dirty);
    EXPECT_EQ(get_raw(*backend->env, backend->dbs.meta_blobs, "aliases"), std::nullopt);
    EXPECT_EQ(get_raw(*backend->env, backend->dbs.meta_blobs, "next_seq"), std::nullopt);

    // The retry, with the same plan still installed, must write everything, including counter 9,
    // which no stored value outranks.
    ASSERT_TRUE(backend->flush_meta());
    EXPECT_FALSE(backend->alias_state().dirty() || backend->metadata_dirty);
    EXPECT_EQ(get_raw(*backend->env, backend->dbs.meta_blobs, "aliases"),
              encode_record(backend->alias_table()));
    EXPECT_EQ(get_raw(*backend->env, backend->dbs.meta_blobs, "next_seq"), u64_le(9));
  }
}

TEST_F(LmdbMetaTest, NextFreeSeqSkipsPastClaimsWrittenElsewhere) {
  // A claim under key 9 is written straight into claims, as another store would write it, without
  // this backend's counter knowing.
  put_raw(*backend_.env, backend_.dbs.claims, SeqBytes(9), "claim of another store");
  auto txn = backend_.env->begin_write();
  ASSERT_TRUE(txn);
  backend_.next_seq = 3;
  // In-memory 3 is below the claims end of 10, so 10 wins; at 20 the in-memory counter wins.
  EXPECT_EQ(*backend_.next_free_seq(*txn), 10u);
  backend_.next_seq = 20;
  EXPECT_EQ(*backend_.next_free_seq(*txn), 20u);
}

TEST_F(LmdbMetaTest, ReopenLoadsWhatTheFlushWrote) {
  backend_.apply_alias_predicate(alias_claim("ab", "same_as", "a", "b"));
  change_metadata();
  backend_.next_seq = 12;
  ASSERT_TRUE(backend_.flush_meta());
  const MetadataStore metadata = backend_.metadata;
  // Replacing the backend drops the open one before the same directory is opened again.
  backend_ = LmdbBackend{};

  auto reopened = LmdbBackend::open(dir_.path().string());
  ASSERT_TRUE(reopened) << reopened.error().message();
  EXPECT_EQ(reopened->next_seq, 12u);
  EXPECT_EQ(reopened->metadata, metadata);
  // The reopened table still holds a and b in one group of two.
  EXPECT_EQ(reopened->alias_table().group_readonly("a").size(), 2u);
}

TEST_F(LmdbMetaTest, AfterCloseTheEnvironmentFaults) {
  auto closed = backend_.close_env();
  // close_env leaves env empty at once, and here the returned future is already ready.
  EXPECT_EQ(closed.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_FALSE(backend_.env);

  const auto fault_text = [](auto&& operation) -> std::string {
    try {
      operation();
    } catch (const ClosedEnvironmentFault& fault) {
      return fault.what();
    }
    return "no fault";
  };
  // schema_version and ensure_schema_version fault with the longer text, flush_meta with the
  // shorter, following require_env and require_env_short.
  const std::string long_text =
      "LMDB environment already closed \xE2\x80\x94 check for double-close or use-after-close bugs";
  EXPECT_EQ(fault_text([&] { (void)backend_.schema_version(); }), long_text);
  EXPECT_EQ(fault_text([&] { (void)backend_.ensure_schema_version(); }), long_text);

  // With nothing dirty, flush_meta returns before asking for the environment, so it succeeds after
  // close.
  EXPECT_TRUE(backend_.flush_meta());  // nothing dirty: no environment needed
  change_metadata();
  EXPECT_EQ(fault_text([&] { (void)backend_.flush_meta(); }), "LMDB environment already closed");
  // In-memory state keeps working.
  backend_.apply_alias_predicate(alias_claim("xy", "same_as", "x", "y"));
  EXPECT_EQ(backend_.alias_table().group_readonly("x").size(), 2u);
}

}  // namespace
}  // namespace quorix

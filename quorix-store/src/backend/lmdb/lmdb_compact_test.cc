#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/lmdb_compact_copy.h"
#include "backend/lmdb/lmdb_crash_test_support.h"
#include "backend/lmdb/lmdb_process_test_support.h"
#include "backend/lmdb/lmdb_write_test_support.h"

namespace quorix {
namespace {

using testing_support::child_exit_status;
using testing_support::DbDump;
using testing_support::dump_databases;
using testing_support::get_raw;
using testing_support::open_backend;
using testing_support::open_foreign_environment;
using testing_support::run_in_killed_child;
using testing_support::TempDir;
using testing_support::write_claim_fixture;

constexpr uint64_t kKeptClaims = 20;

uint64_t data_size(const TempDir& dir) { return std::filesystem::file_size(dir.path() / "data.mdb"); }

// 2000 claims of the source "bulk" and kKeptClaims of "kept"; "bulk" is
// purged, so most pages of the data file are free.
void fill_and_purge(LmdbBackend& backend) {
  std::vector<Claim> claims;
  for (uint64_t i = 0; i < 2000 + kKeptClaims; ++i) {
    Claim claim = write_claim_fixture("c" + std::to_string(i));
    claim.subject.id = "gene:" + std::to_string(i);
    claim.provenance.source_id = i < 2000 ? "bulk" : "kept";
    claims.push_back(std::move(claim));
  }
  ASSERT_EQ(backend.insert_claims_batch(std::move(claims)), 2000 + kKeptClaims);
  ASSERT_EQ(backend.purge_source("bulk").value(), 2000u);
}

// A purged store: its answers, and the size of its data file, before any
// compaction.
struct PurgedStore {
  TempDir dir;
  DbDump answers;
  uint64_t size = 0;

  PurgedStore() {
    LmdbBackend backend = open_backend(dir);
    fill_and_purge(backend);
    answers = dump_databases(backend);
    size = data_size(dir);
  }
};

TEST(Compact, ShrinksThePurgedFileAndKeepsEveryEntry) {
  PurgedStore store;
  LmdbBackend backend = open_backend(store.dir);
  EXPECT_EQ(backend.compact().value(), true);
  EXPECT_LT(data_size(store.dir), store.size * 3 / 4);
  EXPECT_EQ(dump_databases(backend), store.answers);
  EXPECT_FALSE(std::filesystem::exists(store.dir.path() / "compact_tmp"));

  // Nothing left to free: the copy is discarded and the file stays.
  const uint64_t compacted = data_size(store.dir);
  EXPECT_EQ(backend.compact().value(), false);
  EXPECT_EQ(data_size(store.dir), compacted);
  EXPECT_FALSE(std::filesystem::exists(store.dir.path() / "compact_tmp"));

  // The reopened environment takes writes, and they last.
  ASSERT_TRUE(backend.insert_claim(write_claim_fixture("after")));
  backend = open_backend(store.dir);
  EXPECT_EQ(backend.count_claims(), kKeptClaims + 1);
  EXPECT_TRUE(backend.get_claim("after"));
}

TEST(Compact, RefusesClosedAndReadOnlyStores) {
  TempDir dir;
  {
    LmdbBackend backend = open_backend(dir);
    (void)backend.close_env();
    EXPECT_THROW((void)backend.compact(), ClosedEnvironmentFault);
  }
  auto read_only = LmdbBackend::open_read_only(dir.path().string());
  ASSERT_TRUE(read_only);
  auto refused = read_only->compact();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), StoreError::read_only());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "compact_tmp"));
}

TEST(Compact, RefusesWhileAnotherStoreSharesTheEnvironment) {
  PurgedStore store;
  LmdbBackend backend = open_backend(store.dir);
  {
    LmdbBackend other = open_backend(store.dir);
    auto refused = backend.compact();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().detail, kDatabaseInUseText);
    EXPECT_EQ(data_size(store.dir), store.size);
    EXPECT_EQ(dump_databases(other), store.answers);
  }
  EXPECT_EQ(dump_databases(backend), store.answers);
  EXPECT_EQ(backend.compact().value(), true);
}

TEST(Compact, RefusesWhileAnotherProcessHasTheStoreOpen) {
  PurgedStore store;
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    MDB_env* env = open_foreign_environment(store.dir.path());
    char byte = 0;
    if (!env || write(ready[1], &byte, 1) != 1) _exit(1);
    _exit(read(done[0], &byte, 1) == 1 ? 0 : 1);  // holds the store until told
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);

  LmdbBackend backend = open_backend(store.dir);
  auto refused = backend.compact();
  ASSERT_EQ(write(done[1], &byte, 1), 1);
  ASSERT_EQ(child_exit_status(pid), 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail, kDatabaseInUseText);
  EXPECT_EQ(dump_databases(backend), store.answers);
  EXPECT_EQ(backend.compact().value(), true);
}

// A process that starts opening the store during a compaction waits for it
// and then shares the new file with the compacting store: what it writes,
// the store reads.
TEST(Compact, AnOpenerThatWaitedSharesTheNewFile) {
  PurgedStore store;
  LmdbTuning tuning;
  pid_t pid = -1;
  tuning.compact_step_hook = [&](CompactStep step) {
    if (step != CompactStep::CopyWritten) return;
    pid = fork();
    if (pid == 0) {
      MDB_env* env = open_foreign_environment(store.dir.path());  // waits for the lock
      MDB_txn* txn = nullptr;
      MDB_dbi meta_blobs = 0;
      MDB_val key{5, const_cast<char*>("child")}, value{4, const_cast<char*>("here")};
      const bool written = env && mdb_txn_begin(env, nullptr, 0, &txn) == 0 &&
                           mdb_dbi_open(txn, "meta_blobs", 0, &meta_blobs) == 0 &&
                           mdb_put(txn, meta_blobs, &key, &value, 0) == 0 && mdb_txn_commit(txn) == 0;
      _exit(written ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // lets the child reach the lock
  };
  LmdbBackend backend = open_backend(store.dir, tuning);
  EXPECT_EQ(backend.compact().value(), true);
  ASSERT_NE(pid, -1);
  ASSERT_EQ(child_exit_status(pid), 0);
  EXPECT_EQ(get_raw(*backend.env, backend.dbs.meta_blobs, "child"), "here");
  EXPECT_EQ(dump_databases(backend), store.answers);
}

// A compaction killed at each step leaves a store that opens with every
// answer it had; the next compaction clears what the killed one left.
class CompactKilled : public testing::TestWithParam<CompactStep> {};

TEST_P(CompactKilled, LeavesTheOldFileOrTheNewOne) {
  PurgedStore store;
  const CompactStep crash_point = GetParam();
  run_in_killed_child([&] {
    LmdbTuning tuning;
    tuning.compact_step_hook = [crash_point](CompactStep step) {
      if (step == crash_point) raise(SIGKILL);
    };
    auto backend = LmdbBackend::open(store.dir.path().string(), tuning);
    if (backend) (void)backend->compact();
    return false;  // the hook did not kill the child
  });

  const bool swapped = crash_point == CompactStep::Swapped;
  EXPECT_EQ(data_size(store.dir) < store.size, swapped);
  LmdbBackend backend = open_backend(store.dir);
  EXPECT_EQ(dump_databases(backend), store.answers);
  EXPECT_EQ(backend.compact().value(), !swapped);
  EXPECT_FALSE(std::filesystem::exists(store.dir.path() / "compact_tmp"));
  EXPECT_EQ(dump_databases(backend), store.answers);
}

INSTANTIATE_TEST_SUITE_P(EachStep, CompactKilled,
                         testing::Values(CompactStep::Locked, CompactStep::CopyWritten,
                                         CompactStep::Swapped));

}  // namespace
}  // namespace quorix

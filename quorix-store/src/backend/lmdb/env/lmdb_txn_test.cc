/*
 * Exercises the transaction wrappers against a real environment in a temporary directory. SetUp
 * opens the environment and creates one plain database and one with sorted duplicates, committed
 * before each test runs. The tests write through the wrappers and read back with helper calls that
 * use their own transactions. They cover abort on destruction, cursors closed with their
 * transaction, cursor and duplicate walks, handles from another environment, and failures injected
 * through a fault plan at begin, put and commit.
 */
#include "backend/lmdb/env/lmdb_txn.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <type_traits>
#include <vector>

#include "backend/lmdb/env/lmdb_cursor.h"
#include "backend/lmdb/env/lmdb_env.h"
#include "backend/lmdb/testing/lmdb_test_support.h"

namespace quorix::lmdb {
namespace {

using testing_support::get_raw;
using testing_support::put_raw;
using testing_support::TempDir;

// LmdbFault stays outside the std::exception hierarchy, so a generic catch handler lets it
// propagate.
static_assert(!std::is_base_of_v<std::exception, LmdbFault>,
              "a catch of std::exception must never swallow a fault");

class LmdbTxnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_environment(dir_.path(), testing_support::small_env_options(4));
    ASSERT_TRUE(opened) << opened.error();
    env_ = *opened;
    auto txn = env_->begin_write();
    ASSERT_TRUE(txn);
    // Both handles come from a committed write transaction, so they stay valid across every test's
    // later transactions.
    plain_ = *txn->open_db("plain", MDB_CREATE);
    dups_ = *txn->open_db("dups", MDB_CREATE | MDB_DUPSORT);
    ASSERT_EQ(txn->commit(), 0);
  }

  TempDir dir_;
  EnvHandle env_;
  Dbi plain_, dups_;
};

TEST_F(LmdbTxnTest, UncommittedWriteIsAbortedOnDestruction) {
  {
    auto txn = env_->begin_write();
    ASSERT_TRUE(txn);
    // The put succeeds, but the transaction leaves scope uncommitted. Its destructor aborts it, so
    // "k" is never stored.
    ASSERT_EQ(txn->put(plain_, "k", "v"), 0);
  }
  EXPECT_EQ(get_raw(*env_, plain_, "k"), std::nullopt);
}

TEST_F(LmdbTxnTest, CursorLeftOpenAtCommitIsClosedWithIt) {
  put_raw(*env_, plain_, "a", "1");
  auto txn = env_->begin_write();
  ASSERT_TRUE(txn);
  auto cursor = Cursor::open(*txn, plain_);
  ASSERT_TRUE(cursor);
  Entry entry;
  ASSERT_EQ(cursor->first(entry), 0);
  ASSERT_EQ(txn->put(plain_, "b", "2"), 0);
  // Commit runs finish, which closes the still-open cursor first. Its next call is expected to
  // answer EINVAL instead of touching the ended transaction.
  ASSERT_EQ(txn->commit(), 0);
  // The cursor outlives its transaction without touching freed memory.
  EXPECT_EQ(cursor->next(entry), EINVAL);
  EXPECT_EQ(get_raw(*env_, plain_, "b"), "2");
}

TEST_F(LmdbTxnTest, CursorWalksFromAKeyAndFromTheEnd) {
  for (const char* key : {"a", "c", "e"}) put_raw(*env_, plain_, key, "x");
  auto txn = env_->begin_read();
  ASSERT_TRUE(txn);
  auto cursor = Cursor::open(*txn, plain_);
  ASSERT_TRUE(cursor);
  Entry entry;
  // set_range lands on the first key not below the one given. "b" lands on "c", "f" is past every
  // key and so gives MDB_NOTFOUND, and next from "e" also gives MDB_NOTFOUND.
  ASSERT_EQ(cursor->set_range("b", entry), 0);
  EXPECT_EQ(entry.key, "c");
  ASSERT_EQ(cursor->next(entry), 0);
  EXPECT_EQ(entry.key, "e");
  EXPECT_EQ(cursor->next(entry), MDB_NOTFOUND);
  ASSERT_EQ(cursor->last(entry), 0);
  EXPECT_EQ(entry.key, "e");
  EXPECT_EQ(cursor->set_range("f", entry), MDB_NOTFOUND);
}

TEST_F(LmdbTxnTest, DupValuesWalkOneKeyInByteOrder) {
  // "a" is put twice but stored once. The walk yields "a", "b", "c" in byte order and stops at the
  // end of "k" without reaching "l".
  for (const char* value : {"b", "a", "c", "a"}) put_raw(*env_, dups_, "k", value);
  put_raw(*env_, dups_, "l", "z");
  auto txn = env_->begin_read();
  ASSERT_TRUE(txn);

  auto values = DupValues::open(*txn, dups_, "k");
  ASSERT_TRUE(values);
  std::vector<std::string> seen;
  std::string_view value;
  int rc;
  while ((rc = values->next(value)) == 0) seen.emplace_back(value);
  EXPECT_EQ(rc, MDB_NOTFOUND);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));

  // An absent key still opens successfully, and its first next reports MDB_NOTFOUND.
  auto missing = DupValues::open(*txn, dups_, "j");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->next(value), MDB_NOTFOUND);
}

TEST_F(LmdbTxnTest, HandleOfAnotherEnvironmentFaults) {
  auto txn = env_->begin_read();
  ASSERT_TRUE(txn);
  std::string_view value;
  // The id is a real one, but check compares environment pointers, so a null env faults. A default
  // Dbi{} faults for the same reason.
  Dbi foreign{plain_.id, nullptr};
  EXPECT_THROW((void)txn->get(foreign, "k", value), LmdbFault);
  EXPECT_THROW((void)Cursor::open(*txn, Dbi{}), LmdbFault);
}

TEST_F(LmdbTxnTest, InjectedPutFailureSpoilsTheTransaction) {
  auto plan = std::make_shared<LmdbFaultPlan>();
  // With fail_nth(Put, 2, ...), the first put passes and the second returns MDB_MAP_FULL and sets
  // failed_. The third put, the del and the commit then each return MDB_BAD_TXN, and the commit
  // aborts, so "a" never lands.
  plan->fail_nth(LmdbFaultSite::Put, 2, MDB_MAP_FULL);
  env_->set_fault_plan(plan);
  auto txn = env_->begin_write();
  ASSERT_TRUE(txn);
  EXPECT_EQ(txn->put(plain_, "a", "1"), 0);
  EXPECT_EQ(txn->put(plain_, "b", "2"), MDB_MAP_FULL);
  EXPECT_EQ(txn->put(plain_, "c", "3"), MDB_BAD_TXN);
  EXPECT_EQ(txn->del(plain_, "a"), MDB_BAD_TXN);
  EXPECT_EQ(txn->commit(), MDB_BAD_TXN);
  // The plan is detached before the check so that no later transaction consults it.
  env_->set_fault_plan(nullptr);
  EXPECT_EQ(get_raw(*env_, plain_, "a"), std::nullopt);
}

TEST_F(LmdbTxnTest, InjectedBeginAndCommitFailures) {
  auto plan = std::make_shared<LmdbFaultPlan>();
  // Each site fails on its first call only. The first begin_write is refused, the second begins,
  // and that transaction's commit returns MDB_MAP_FULL and aborts.
  plan->fail_nth(LmdbFaultSite::BeginWrite, 1, MDB_READERS_FULL);
  plan->fail_nth(LmdbFaultSite::Commit, 1, MDB_MAP_FULL);
  env_->set_fault_plan(plan);
  auto refused = env_->begin_write();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), MDB_READERS_FULL);
  {
    auto txn = env_->begin_write();
    ASSERT_TRUE(txn);
    ASSERT_EQ(txn->put(plain_, "a", "1"), 0);
    EXPECT_EQ(txn->commit(), MDB_MAP_FULL);
    EXPECT_FALSE(txn->active());
  }
  EXPECT_EQ(get_raw(*env_, plain_, "a"), std::nullopt);
  // The plan's calls are spent; the next write goes through.
  put_raw(*env_, plain_, "a", "1");
  EXPECT_EQ(get_raw(*env_, plain_, "a"), "1");
}

TEST_F(LmdbTxnTest, DropEmptiesButKeepsTheHandle) {
  put_raw(*env_, plain_, "a", "1");
  auto txn = env_->begin_write();
  ASSERT_TRUE(txn);
  // drop with flag 0 empties the database but keeps the handle. stat then counts zero entries, and
  // a put through the same handle still commits.
  ASSERT_EQ(txn->drop(plain_), 0);
  MDB_stat stat;
  ASSERT_EQ(txn->stat(plain_, stat), 0);
  EXPECT_EQ(stat.ms_entries, 0u);
  ASSERT_EQ(txn->put(plain_, "b", "2"), 0);
  ASSERT_EQ(txn->commit(), 0);
  EXPECT_EQ(get_raw(*env_, plain_, "b"), "2");
}

}  // namespace
}  // namespace quorix::lmdb

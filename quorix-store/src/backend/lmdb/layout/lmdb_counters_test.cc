/*
 * Checks counter increments by their exact stored bytes in a freshly opened backend, each case on
 * the key "k". The cases cover missing, normal, overlong and wrapping counts, a short count that
 * must fail and leave the value unchanged, and conf pairs including one that is too short.
 */
#include "backend/lmdb/layout/lmdb_counters.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "backend/lmdb/testing/lmdb_write_test_support.h"

namespace quorix {
namespace {

using testing_support::get_raw;
using testing_support::open_backend;
using testing_support::put_raw;
using testing_support::TempDir;

std::string bytes_of(const auto& array) { return {array.data(), array.size()}; }

class CountersTest : public ::testing::Test {
 protected:
  std::optional<std::string> stored(lmdb::Dbi db) { return get_raw(*backend_.env, db, "k"); }

  TempDir dir_;
  LmdbBackend backend_ = open_backend(dir_);
};

TEST_F(CountersTest, IncrementCounter) {
  const lmdb::Dbi db = backend_.dbs.pred_id_counts;
  const struct {
    std::optional<std::string> before;
    std::string after;
  } cases[] = {
      {std::nullopt, bytes_of(count_bytes(1))},
      {bytes_of(count_bytes(41)), bytes_of(count_bytes(42))},
      {bytes_of(count_bytes(5)) + "extra", bytes_of(count_bytes(6))},
      {bytes_of(count_bytes(std::numeric_limits<uint64_t>::max())), bytes_of(count_bytes(0))},
  };
  for (const auto& c : cases) {
    auto txn = backend_.env->begin_write();
    ASSERT_TRUE(txn);
    // The drop clears whatever an earlier case stored, so each case starts from its own `before`
    // bytes alone.
    ASSERT_EQ(txn->drop(db), 0);
    if (c.before) {
      ASSERT_EQ(txn->put(db, "k", *c.before), 0);
    }
    ASSERT_TRUE(increment_counter(*txn, db, "k"));
    ASSERT_EQ(txn->commit(), 0);
    EXPECT_EQ(stored(db), c.after);
  }
}

TEST_F(CountersTest, ShortCountFailsAndStaysAsItWas) {
  const lmdb::Dbi db = backend_.dbs.pred_id_counts;
  put_raw(*backend_.env, db, "k", "1234567");
  auto txn = backend_.env->begin_write();
  ASSERT_TRUE(txn);
  // Seven bytes are one short of a count, so the read fails before any put.
  auto counted = increment_counter(*txn, db, "k");
  ASSERT_FALSE(counted);
  EXPECT_EQ(counted.error().detail, "get counter: error while decoding: a count has 8 bytes, found 7");
  // Committing after the failure shows that the failed increment wrote nothing: the seven bytes
  // are still there.
  ASSERT_EQ(txn->commit(), 0);
  EXPECT_EQ(stored(db), "1234567");
}

TEST_F(CountersTest, IncrementConfCounter) {
  const lmdb::Dbi db = backend_.dbs.pred_pair_counts;
  const struct {
    std::optional<std::string> before;
    ConfPair after;
  } cases[] = {
      {std::nullopt, {1, 0.25}},
      {bytes_of(conf_pair_bytes({3, 1.5})), {4, 1.75}},
      {std::string(15, '\x7F'), {1, 0.25}},  // too short: starts again
  };
  for (const auto& c : cases) {
    auto txn = backend_.env->begin_write();
    ASSERT_TRUE(txn);
    ASSERT_EQ(txn->drop(db), 0);
    if (c.before) {
      ASSERT_EQ(txn->put(db, "k", *c.before), 0);
    }
    // With confidence 0.25, {3, 1.5} becomes {4, 1.75}, and an absent value or a 15-byte one
    // becomes {1, 0.25}.
    ASSERT_TRUE(increment_conf_counter(*txn, db, "k", 0.25));
    ASSERT_EQ(txn->commit(), 0);
    // Comparing the encoded bytes checks the count and the exact double sum together.
    EXPECT_EQ(stored(db), bytes_of(conf_pair_bytes(c.after)));
  }
}

}  // namespace
}  // namespace quorix

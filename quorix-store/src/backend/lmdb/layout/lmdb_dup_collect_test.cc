/*
 * Tests both collectors against a fresh DUPSORT database. SetUp creates the "dups" database and
 * commits it before any test puts raw values under "k". Each test then reads the values back in a
 * separate read transaction.
 */
#include "backend/lmdb/layout/lmdb_dup_collect.h"

#include <gtest/gtest.h>

#include "backend/lmdb/env/lmdb_env.h"
#include "backend/lmdb/layout/lmdb_seq.h"
#include "backend/lmdb/testing/lmdb_test_support.h"

namespace quorix {
namespace {

using testing_support::put_raw;

class LmdbDupCollectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = *lmdb::open_environment(dir_.path(), testing_support::small_env_options(2));
    auto txn = env_->begin_write();
    db_ = *txn->open_db("dups", MDB_CREATE | MDB_DUPSORT);
    ASSERT_EQ(txn->commit(), 0);
  }

  testing_support::TempDir dir_;
  lmdb::EnvHandle env_;
  lmdb::Dbi db_;
};

TEST_F(LmdbDupCollectTest, SeqsInNumericOrderSkippingOtherWidths) {
  // The seqs are inserted as 256, 3, 1. Their big-endian bytes make LMDB store them as 1, 3, 256.
  // The 7- and 9-byte values below are stored but fail decode_seq, and the "other" key must not
  // leak into "k".
  for (uint64_t seq : {256u, 3u, 1u}) put_raw(*env_, db_, "k", SeqBytes(seq));
  put_raw(*env_, db_, "k", std::string(7, '\0'));
  put_raw(*env_, db_, "k", std::string(9, '\0'));
  put_raw(*env_, db_, "other", SeqBytes(2));
  auto txn = env_->begin_read();
  EXPECT_EQ(collect_dup_seqs(*txn, db_, "k"), (std::vector<uint64_t>{1, 3, 256}));
  EXPECT_TRUE(collect_dup_seqs(*txn, db_, "missing").empty());
}

TEST_F(LmdbDupCollectTest, StringsSkippingInvalidUtf8) {
  // "\xFF" is not valid UTF-8 and is dropped. The rest come back in byte order, so the two-byte é,
  // led by 0xC3, sorts after the ASCII letters.
  for (const char* value : {"b", "\xFF", "a", "\xC3\xA9"}) put_raw(*env_, db_, "k", value);
  auto txn = env_->begin_read();
  EXPECT_EQ(collect_dup_strings(*txn, db_, "k"),
            (std::vector<std::string>{"a", "b", "\xC3\xA9"}));
}

}  // namespace
}  // namespace quorix

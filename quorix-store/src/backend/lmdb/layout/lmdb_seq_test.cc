#include "backend/lmdb/layout/lmdb_seq.h"

#include <gtest/gtest.h>

#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/testing/lmdb_write_test_support.h"

namespace quorix {
namespace {

using testing_support::open_backend;
using testing_support::put_raw;
using testing_support::TempDir;
using testing_support::u64_le;
using testing_support::write_claim_fixture;

// At the end of the number range the last number is given out, then every
// write is refused: a counter wrapped to 0 would hand out numbers that
// stored claims hold, and the new claims would overwrite them.
TEST(SeqCounter, RefusesClaimsOnceTheNumbersRunOut) {
  TempDir dir;
  LmdbBackend backend = open_backend(dir);
  ASSERT_TRUE(backend.insert_claim(write_claim_fixture("first")));
  backend.next_seq = kSeqCounterLimit - 1;
  ASSERT_TRUE(backend.insert_claim(write_claim_fixture("last")));
  EXPECT_EQ(backend.next_seq, kSeqCounterLimit);

  EXPECT_FALSE(backend.insert_claim(write_claim_fixture("wrapped")));
  testing::internal::CaptureStderr();
  EXPECT_EQ(backend.insert_claims_batch({write_claim_fixture("w1"), write_claim_fixture("w2")}), 0u);
  // The stop is no LMDB failure, so the line carries no map-size hint.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[quorix-store] write_txn failed: claim sequence numbers exhausted: 2 claims cannot be "
            "numbered from 18446744073709551615, the last number is 18446744073709551614\n");
  EXPECT_EQ(backend.get_claim("first")->claim_id, "first");
  EXPECT_EQ(backend.get_claim("last")->claim_id, "last");
  EXPECT_EQ(backend.count_claims(), 2u);
}

TEST(SeqCounter, AStoredCounterAtItsLimitRefusesTheNextClaim) {
  TempDir dir;
  {
    LmdbBackend backend = open_backend(dir);
    ASSERT_TRUE(backend.insert_claim(write_claim_fixture("first")));
    put_raw(*backend.env, backend.dbs.meta_blobs, "next_seq", u64_le(kSeqCounterLimit));
  }
  LmdbBackend backend = open_backend(dir);
  EXPECT_FALSE(backend.insert_claim(write_claim_fixture("wrapped")));
  EXPECT_EQ(backend.get_claim("first")->claim_id, "first");
  EXPECT_EQ(backend.count_claims(), 1u);
}

}  // namespace
}  // namespace quorix

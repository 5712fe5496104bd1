/*
 * Tests the cursor scans of LmdbBackend: paging in all_claims, claims_in_range across negative and
 * non-negative timestamps, and how most_recent_claims selects and orders claims. Each test also
 * shows how a scan treats tombstoned claims and entries it cannot decode or use.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/testing/lmdb_claim_fixture.h"

namespace quorix {
namespace {

using testing_support::ClaimQueryTest;
using testing_support::ids_of;
using testing_support::put_raw;
using testing_support::query_claim;
using testing_support::store_claim;
using testing_support::store_claims;
using testing_support::timestamp_key;
using testing_support::tombstone;
using Ids = std::vector<std::string>;

TEST_F(ClaimQueryTest, AllClaimsPagesOverVisibleClaimsOnly) {
  store_claims(backend_, {query_claim("c1"), query_claim("c2"), query_claim("c3"),
                          query_claim("c4"), query_claim("c5")});
  tombstone(backend_, "c2");
  // offset counts visible claims only. A limit of 0 means no limit, because the scan stops only
  // when the size equals limit, which never happens at 0. With c2 tombstoned the visible order is
  // c1, c3, c4, c5, so offset 1 with limit 2 gives c3 and c4, and offset 4 is past the end.
  const struct {
    size_t offset, limit;
    Ids ids;
  } cases[] = {
      {0, 0, {"c1", "c3", "c4", "c5"}},
      {1, 2, {"c3", "c4"}},
      {0, 1, {"c1"}},
      {3, 0, {"c5"}},
      {3, 5, {"c5"}},
      {4, 0, {}},
      {9, 1, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids_of(backend_.all_claims(c.offset, c.limit)), c.ids)
        << "offset " << c.offset << ", limit " << c.limit;
  }
}

TEST_F(ClaimQueryTest, AllClaimsDoesNotCountUndecodableEntries) {
  store_claim(backend_, 1, query_claim("c1"));
  // Seq 2 does not decode and the key "short" is under eight bytes. Neither counts toward the
  // offset, so offset 1 skips only c1.
  put_raw(*backend_.env, backend_.dbs.claims, SeqBytes(2), "\x01not a zstd frame");
  put_raw(*backend_.env, backend_.dbs.claims, "short", "\x01not a zstd frame");
  store_claim(backend_, 3, query_claim("c3"));
  EXPECT_EQ(ids_of(backend_.all_claims(1, 1)), Ids{"c3"});
}

TEST_F(ClaimQueryTest, ClaimsInRangeFollowsTimestampOrderAcrossTheSign) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Stored out of timestamp order. at-5 is stored before at-5-again, which decides their order
  // within one timestamp.
  store_claims(backend_, {query_claim("at-5", 5), query_claim("at-minus-100", -100),
                          query_claim("at-0", 0), query_claim("at-minus-3", -3),
                          query_claim("at-5-again", 5), query_claim("at-max", kMax),
                          query_claim("at-min", kMin)});
  // Results follow timestamp order across the sign. For -3..5 the negative byte range is read
  // first, giving at-minus-3, then 0..5 gives at-0, at-5 and at-5-again. Reversed ranges such as
  // 10..5 or 1..-1 give nothing.
  const struct {
    int64_t min_ts, max_ts;
    Ids ids;
  } cases[] = {
      {5, 5, {"at-5", "at-5-again"}},
      {10, 5, {}},
      {1, -1, {}},
      {-100, -3, {"at-minus-100", "at-minus-3"}},
      {-50, -1, {"at-minus-3"}},
      {-3, 5, {"at-minus-3", "at-0", "at-5", "at-5-again"}},
      {-1, 0, {"at-0"}},
      {6, kMax, {"at-max"}},
      {kMin, kMax,
       {"at-min", "at-minus-100", "at-minus-3", "at-0", "at-5", "at-5-again", "at-max"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids_of(backend_.claims_in_range(c.min_ts, c.max_ts)), c.ids)
        << c.min_ts << ".." << c.max_ts;
  }
}

TEST_F(ClaimQueryTest, ClaimsInRangeSkipsIndexEntriesItCannotUse) {
  store_claim(backend_, 1, query_claim("c1", 7));
  // Two hand-written entries at timestamp 7: one names missing seq 99, the other has a value
  // shorter than eight bytes. Only c1 comes back.
  put_raw(*backend_.env, backend_.dbs.timestamp_idx, timestamp_key(7), SeqBytes(99));
  put_raw(*backend_.env, backend_.dbs.timestamp_idx, timestamp_key(7), "short");
  EXPECT_EQ(ids_of(backend_.claims_in_range(0, 10)), Ids{"c1"});
}

TEST_F(ClaimQueryTest, MostRecentChoosesByInsertionAndOrdersByTimestamp) {
  store_claims(backend_, {query_claim("t300", 300), query_claim("t100", 100),
                          query_claim("t200", 200), query_claim("gone", 999)});
  tombstone(backend_, "gone");
  // Seqs follow insertion order, so the scan from the last seq meets gone, t200, t100, t300 and
  // skips gone without counting it. n=1 takes t200, and n=2 takes t200 and t100; only then are the
  // picks sorted by descending timestamp, so n=10 puts t300 first.
  const struct {
    size_t n;
    Ids ids;
  } cases[] = {
      {1, {"t200"}},
      {2, {"t200", "t100"}},
      {10, {"t300", "t200", "t100"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids_of(backend_.most_recent_claims(c.n)), c.ids) << "n " << c.n;
  }
}

TEST_F(ClaimQueryTest, MostRecentPutsTheLaterInsertedFirstOnEqualTimestamps) {
  store_claims(backend_, {query_claim("first", 50), query_claim("second", 50)});
  // stable_sort keeps the scan's newest-first order among equal timestamps.
  EXPECT_EQ(ids_of(backend_.most_recent_claims(2)), (Ids{"second", "first"}));
}

}  // namespace
}  // namespace quorix

/*
 * Checks the memory back end's claim scans against small stores: range and recency queries follow
 * timestamps while pages follow insertion order, and every scan hides tombstoned claims and other
 * namespaces, counts only visible claims against its limits and shows the current status.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "backend/memory/memory_backend.h"
#include "backend/memory/memory_test_support.h"

namespace quorix {
namespace {

using testing_support::claim_ids;
using testing_support::test_claim;
using Ids = std::vector<std::string>;

// Claims named after their timestamps, inserted in the order given.
MemoryBackend backend_with(const std::vector<int64_t>& timestamps) {
  MemoryBackend backend;
  for (int64_t ts : timestamps) {
    // Every claim shares one subject, predicate and object, so only the id and timestamp tell them
    // apart.
    EXPECT_TRUE(backend.insert_claim(test_claim("t" + std::to_string(ts), "a", "activates", "b", ts), 0));
  }
  return backend;
}

TEST(MemoryClaimScans, TimestampOrderForRangeAndRecencyInsertionOrderForPages) {
  const MemoryBackend backend = backend_with({30, 10, 20});
  // Inserted as 30, 10, 20: recency gives the two largest timestamps, pages keep insertion order,
  // and the range 15 to 30 includes its upper end and comes back sorted by timestamp.
  EXPECT_EQ(claim_ids(backend.most_recent_claims(2)), (Ids{"t30", "t20"}));
  EXPECT_EQ(claim_ids(backend.all_claims(0)), (Ids{"t30", "t10", "t20"}));
  EXPECT_EQ(claim_ids(backend.claims_in_range(15, 30)), (Ids{"t20", "t30"}));
  // A range whose minimum exceeds its maximum is empty, not an error.
  EXPECT_TRUE(backend.claims_in_range(30, 15).empty());
  EXPECT_TRUE(backend.most_recent_claims(0).empty());
}

TEST(MemoryClaimScans, MostRecentLooksPastRetractedClaims) {
  MemoryBackend backend = backend_with({1, 2, 3, 4, 5});
  ASSERT_TRUE(*backend.update_claim_status("t4", ClaimStatus::Tombstoned));
  // Tombstoned t4 does not use up one of the three places; the walk goes on to t2.
  EXPECT_EQ(claim_ids(backend.most_recent_claims(3)), (Ids{"t5", "t3", "t2"}));

  backend.include_retracted = true;
  const std::vector<Claim> with_retracted = backend.most_recent_claims(3);
  ASSERT_EQ(claim_ids(with_retracted), (Ids{"t5", "t4", "t3"}));
  // With retracted claims included t4 is back, carrying its overridden status.
  EXPECT_EQ(with_retracted[1].status, ClaimStatus::Tombstoned);
}

TEST(MemoryClaimScans, MostRecentOfEverythingWithRetractedClaims) {
  MemoryBackend backend = backend_with({1, 2, 3});
  ASSERT_TRUE(*backend.update_claim_status("t2", ClaimStatus::Tombstoned));
  // A count larger than the log ends when the newest-first walk runs out of claims.
  EXPECT_EQ(claim_ids(backend.most_recent_claims(std::numeric_limits<uint64_t>::max())),
            (Ids{"t3", "t1"}));
}

TEST(MemoryClaimScans, PagesCountVisibleClaimsOnly) {
  MemoryBackend backend = backend_with({1, 2, 3, 4});
  ASSERT_TRUE(*backend.update_claim_status("t1", ClaimStatus::Tombstoned));
  // t1 is retracted, so the offset skips visible claims only: offset 1 starts at t3, and the
  // largest offset skips everything.
  const struct {
    uint64_t offset, limit;
    Ids expected;
  } cases[] = {
      {0, 0, {"t2", "t3", "t4"}},
      {1, 1, {"t3"}},
      {1, 0, {"t3", "t4"}},
      {2, 5, {"t4"}},
      {3, 0, {}},
      {std::numeric_limits<uint64_t>::max(), 1, {}},
  };
  for (const auto& c : cases) {
    const auto page =
        c.limit == 0 ? backend.all_claims(c.offset) : backend.all_claims_limited(c.offset, c.limit);
    EXPECT_EQ(claim_ids(page), c.expected) << c.offset << " " << c.limit;
  }
}

TEST(MemoryClaimScans, EveryScanShowsTheCurrentStatus) {
  MemoryBackend backend = backend_with({1});
  ASSERT_TRUE(*backend.update_claim_status("t1", ClaimStatus::Disputed));
  for (const auto& found : {backend.all_claims(0), backend.most_recent_claims(1),
                            backend.claims_in_range(0, 1), backend.claims_for("a", {}, {}, 0, 0)}) {
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].status, ClaimStatus::Disputed);
  }
}

TEST(MemoryClaimScans, NamespaceFilterAppliesToEveryScan) {
  MemoryBackend backend = backend_with({1, 2});
  // The test claims are not in "lab", so every scan comes back empty.
  backend.namespace_filter = {"lab"};
  EXPECT_TRUE(backend.all_claims(0).empty());
  EXPECT_TRUE(backend.most_recent_claims(2).empty());
  EXPECT_TRUE(backend.claims_in_range(0, 2).empty());
}

TEST(MemoryClaimScans, MostRecentLooksPastClaimsOfHiddenNamespaces) {
  MemoryBackend backend;
  for (const auto& [id, ts, namespace_] : std::vector<std::tuple<std::string, int64_t, std::string>>{
           {"old_lab", 1, "lab"}, {"lab", 2, "lab"}, {"new_other", 3, "other"},
           {"newest_other", 4, "other"}}) {
    Claim claim = test_claim(id, "a", "activates", "b", ts);
    claim.namespace_ = namespace_;
    ASSERT_TRUE(backend.insert_claim(claim, 0));
  }
  backend.namespace_filter = {"lab"};
  // Only "lab" claims are shown, so the two newer "other" claims are passed over and the result is
  // both lab claims, newest first.
  EXPECT_EQ(claim_ids(backend.most_recent_claims(2)), (Ids{"lab", "old_lab"}));
}

}  // namespace
}  // namespace quorix

/*
 * Checks which claims a query shows and with what status: retraction through a status update hides
 * a claim unless retracted claims are included, namespace filters match exactly, limits count
 * shown claims, and get_claim ignores both filters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/memory/memory_backend.h"
#include "backend/memory/memory_test_support.h"

namespace quorix {
namespace {

using testing_support::claim_ids;
using testing_support::test_claim;
using Ids = std::vector<std::string>;

Claim in_namespace(std::string id, std::string namespace_) {
  Claim claim = test_claim(std::move(id));
  claim.namespace_ = std::move(namespace_);
  return claim;
}

// The tests rely on each test_claim being listed under source "doi:1", so this lists every stored
// claim in insertion order before visibility applies.
std::vector<Claim> by_source(const MemoryBackend& backend) {
  return backend.visible_claims(backend.claim_log.claims_by_source_id("doi:1"));
}

TEST(MemoryClaimVisibility, RetractedClaimIsHiddenUnlessRetractedClaimsAreIncluded) {
  MemoryBackend backend;
  ASSERT_EQ(backend.insert_claims_batch({test_claim("x"), test_claim("y")}, 0), 2u);
  ASSERT_TRUE(*backend.update_claim_status("x", ClaimStatus::Tombstoned));

  // get_claim still finds the tombstoned claim, with its updated status.
  EXPECT_EQ(backend.get_claim("x")->status, ClaimStatus::Tombstoned);
  EXPECT_FALSE(backend.get_claim("never").has_value());
  EXPECT_EQ(claim_ids(by_source(backend)), (Ids{"y"}));

  backend.include_retracted = true;
  const std::vector<Claim> shown = by_source(backend);
  ASSERT_EQ(claim_ids(shown), (Ids{"x", "y"}));
  EXPECT_EQ(shown[0].status, ClaimStatus::Tombstoned);
}

TEST(MemoryClaimVisibility, OtherStatusesStayVisibleAndAreShownAsCurrent) {
  MemoryBackend backend;
  Claim stored_tombstoned = test_claim("stored_tombstoned");
  stored_tombstoned.status = ClaimStatus::Tombstoned;
  ASSERT_EQ(backend.insert_claims_batch({test_claim("archived"), stored_tombstoned}, 0), 2u);
  ASSERT_TRUE(*backend.update_claim_status("archived", ClaimStatus::Archived));

  const std::vector<Claim> shown = by_source(backend);
  ASSERT_EQ(claim_ids(shown), (Ids{"archived", "stored_tombstoned"}));
  // The archived override changes the shown status but does not hide the claim.
  EXPECT_EQ(shown[0].status, ClaimStatus::Archived);
  // Only a status change retracts; a claim stored as tombstoned shows as is.
  EXPECT_EQ(shown[1].status, ClaimStatus::Tombstoned);
}

TEST(MemoryClaimVisibility, NamespaceFilterHidesFromQueriesButNotFromGetClaim) {
  MemoryBackend backend;
  ASSERT_EQ(backend.insert_claims_batch(
                {in_namespace("lab", "lab"), in_namespace("none", ""), in_namespace("Lab", "Lab")},
                0),
            3u);
  // Matching is exact and case sensitive, so "lab" and "Lab" differ; an empty filter shows
  // everything, while a filter holding the empty string shows only the claim with an empty
  // namespace.
  const struct {
    std::vector<std::string> filter;
    Ids shown;
  } cases[] = {
      {{}, {"lab", "none", "Lab"}},
      {{"lab"}, {"lab"}},
      {{""}, {"none"}},
      {{"other", "Lab"}, {"Lab"}},
  };
  for (const auto& c : cases) {
    backend.namespace_filter = c.filter;
    EXPECT_EQ(claim_ids(by_source(backend)), c.shown) << ::testing::PrintToString(c.filter);
    // get_claim finds "none" under every filter, including the ones that hide it from queries.
    EXPECT_TRUE(backend.get_claim("none").has_value());
  }
}

TEST(MemoryClaimVisibility, LimitCountsShownClaimsOnly) {
  MemoryBackend backend;
  ASSERT_EQ(backend.insert_claims_batch(
                {test_claim("a"), test_claim("b"), test_claim("c"), test_claim("d")}, 0),
            4u);
  ASSERT_TRUE(*backend.update_claim_status("a", ClaimStatus::Tombstoned));
  const auto refs = backend.claim_log.claims_by_source_id("doi:1");
  // With a tombstoned, a limit of 2 is filled by b and c; a limit of 0 means no limit.
  EXPECT_EQ(claim_ids(backend.visible_claims(refs, 2)), (Ids{"b", "c"}));
  EXPECT_EQ(claim_ids(backend.visible_claims(refs, 0)), (Ids{"b", "c", "d"}));
}

}  // namespace
}  // namespace quorix

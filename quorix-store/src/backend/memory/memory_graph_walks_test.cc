/*
 * Tests the memory back end's three graph walks: neighbors, bfs_claims and path_exists. Each test
 * builds a back end from test claims with with_claims, then changes namespaces, tombstones, alias
 * claims and the two visibility switches to show which claims each walk follows. neighbors and
 * bfs_claims hide claims the switches hide, while path_exists walks every stored claim whatever
 * its status or namespace. Walk results whose order is not fixed go through sorted or bfs_rows,
 * and sometimes a full sort, before they are compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "backend/memory/memory_backend.h"
#include "backend/memory/memory_test_support.h"

namespace quorix {
namespace {

using testing_support::test_claim;
using Ids = std::vector<std::string>;
using Rows = std::vector<std::pair<std::string, uint64_t>>;  // (claim id, depth)

// Taken by value so the caller's vector stays as it is; sorting lets two id sets be compared
// whatever order the walk produced them in.
Ids sorted(Ids ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Rows sorted within each level, since the order inside a level is free.
Rows bfs_rows(const MemoryBackend& backend, std::string_view from, uint64_t max_depth) {
  Rows rows;
  // Only the claim id of each (claim, depth) pair is kept, so rows compare as plain strings and
  // numbers.
  for (const auto& [claim, depth] : backend.bfs_claims(from, max_depth)) {
    rows.emplace_back(claim.claim_id, depth);
  }
  // Ordering by depth alone groups rows by level, and stable_sort keeps the back end's order
  // inside each level, so tests with several claims on one level sort the rows fully before
  // comparing.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& x, const auto& y) { return x.second < y.second; });
  return rows;
}

MemoryBackend with_claims(std::vector<Claim> claims) {
  MemoryBackend backend;
  // The count is read before the vector is moved into the insert call, after which claims may be
  // empty.
  const size_t count = claims.size();
  // Every claim passed in is expected to be accepted, so a rejected test claim fails the calling
  // test here.
  EXPECT_EQ(backend.insert_claims_batch(std::move(claims), 0), count);
  return backend;
}

TEST(MemoryNeighbors, VisibleClaimsOfTheRootEitherWay) {
  MemoryBackend backend = with_claims(
      {test_claim("ab", "a", "activates", "b"), test_claim("da", "d", "inhibits", "a"),
       test_claim("aa", "a", "regulates", "a"), test_claim("ae", "a", "binds", "e")});
  Claim elsewhere = test_claim("af", "a", "binds", "f");
  elsewhere.namespace_ = "lab";
  ASSERT_TRUE(backend.insert_claim(elsewhere, 0));
  // The call yields a result holding a bool; dereferencing assumes it succeeded, and true means
  // the claim id was found.
  ASSERT_TRUE(*backend.update_claim_status("ae", ClaimStatus::Tombstoned));

  // "aa" makes a its own neighbour: the claim does link a to itself.
  EXPECT_EQ(sorted(backend.neighbors(" A ")), (Ids{"a", "b", "d", "f"}));
  // Filtering on the empty namespace keeps only claims stored without a namespace, which drops f.
  backend.namespace_filter = {""};
  EXPECT_EQ(sorted(backend.neighbors("a")), (Ids{"a", "b", "d"}));
  backend.include_retracted = true;
  // Retracted claims now count, so the tombstoned "ae" brings e back.
  EXPECT_EQ(sorted(backend.neighbors("a")), (Ids{"a", "b", "d", "e"}));
  // An unknown entity has no claims and yields an empty list.
  EXPECT_EQ(backend.neighbors("nobody"), Ids{});
}

TEST(MemoryNeighbors, AliasMembersLookAtTheRootsClaimsOnly) {
  const MemoryBackend backend = with_claims({test_claim("alias", "m", "same_as", "r"),
                                             test_claim("rx", "r", "activates", "x"),
                                             test_claim("my", "m", "activates", "y")});
  // m and r give the same answer: only claims stored under the root r are read, so "rx" gives x
  // and the alias claim gives r, while "my", stored under m, never shows y.
  for (const char* id : {"m", "r"}) EXPECT_EQ(sorted(backend.neighbors(id)), (Ids{"r", "x"})) << id;
}

TEST(MemoryBfsClaims, LevelsRepeatTheClaimThatReachedANewEntity) {
  const MemoryBackend backend = with_claims(
      {test_claim("c1", "a", "activates", "b"), test_claim("c2", "b", "activates", "d")});
  const struct {
    uint64_t max_depth;
    Rows expected;
  } cases[] = {
      {0, {}},
      {1, {{"c1", 1}}},
      {2, {{"c1", 1}, {"c1", 2}, {"c2", 2}}},
      {9, {{"c1", 1}, {"c1", 2}, {"c2", 2}, {"c2", 3}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bfs_rows(backend, "A", c.max_depth), c.expected) << c.max_depth;
}

// b and c are both first met at level 1, so at level 2 the claim between
// them is among the claims of both: it is listed once.
TEST(MemoryBfsClaims, ClaimBetweenTwoEntitiesOfALevelIsListedOnce) {
  const MemoryBackend backend = with_claims({test_claim("ab", "a", "activates", "b"),
                                             test_claim("ac", "a", "activates", "c"),
                                             test_claim("bc", "b", "binds", "c")});
  Rows level_two = bfs_rows(backend, "a", 2);
  // Level two holds several claims, so the rows are sorted fully; a's claims give ab and ac at
  // level 1, then b and c's claims give ab, ac and bc at level 2.
  std::sort(level_two.begin(), level_two.end());
  EXPECT_EQ(level_two, (Rows{{"ab", 1}, {"ab", 2}, {"ac", 1}, {"ac", 2}, {"bc", 2}}));
}

TEST(MemoryBfsClaims, HiddenClaimIsNotFollowedAndShownClaimCarriesItsStatus) {
  MemoryBackend backend = with_claims(
      {test_claim("c1", "a", "activates", "b"), test_claim("c2", "b", "activates", "d")});
  ASSERT_TRUE(*backend.update_claim_status("c1", ClaimStatus::Tombstoned));
  // c1 is a's only claim, so once it is hidden nothing is reached even at depth 3, and c2 is never
  // looked at.
  EXPECT_EQ(bfs_rows(backend, "a", 3), Rows{});
  backend.include_retracted = true;
  const auto rows = backend.bfs_claims("a", 1);
  ASSERT_EQ(rows.size(), 1u);
  // Shown again through include_retracted, the claim reports its current tombstoned status, not
  // the status it was stored with.
  EXPECT_EQ(rows.front().first.status, ClaimStatus::Tombstoned);
}

TEST(MemoryBfsClaims, StartsFromTheWholeAliasGroup) {
  const MemoryBackend backend = with_claims(
      {test_claim("alias", "m", "same_as", "r"), test_claim("my", "m", "activates", "y")});
  for (const char* id : {"m", "r"}) {
    Rows level_one = bfs_rows(backend, id, 1);
    std::sort(level_one.begin(), level_one.end());
    // Unlike neighbors, the walk starts from both members of the alias group, so m's own claim
    // "my" shows at level 1 from either id.
    EXPECT_EQ(level_one, (Rows{{"alias", 1}, {"my", 1}})) << id;
  }
}

TEST(MemoryPathExists, CountsHopsOverEveryStoredClaim) {
  MemoryBackend backend = with_claims(
      {test_claim("c1", "a", "activates", "b"), test_claim("c2", "b", "activates", "d")});
  ASSERT_TRUE(*backend.update_claim_status("c2", ClaimStatus::Tombstoned));
  // The tombstone and a filter that matches no claim would hide everything from the other walks;
  // path_exists still finds its paths.
  backend.namespace_filter = {"elsewhere"};
  const struct {
    const char* from;
    const char* to;
    uint64_t max_depth;
    bool expected;
  } cases[] = {
      {"a", "d", 1, false}, {"a", "d", 2, true},  {"D", "a", 2, true},  {"a", "a", 0, true},
      {"x", "x", 0, true},  {"a", "b", 0, false}, {"a", "x", 5, false}, {"x", "a", 5, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backend.path_exists(c.from, c.to, c.max_depth), c.expected)
        << c.from << "->" << c.to << " " << c.max_depth;
  }
}

TEST(MemoryPathExists, OnlyTheTargetsRootEndsTheWalk) {
  const MemoryBackend backend = with_claims(
      {test_claim("alias", "m", "same_as", "r"), test_claim("am", "a", "activates", "m")});
  // The target m resolves to its root r: one hop from a reaches m itself, which does not end the
  // walk, and the second hop over the alias claim reaches r.
  EXPECT_FALSE(backend.path_exists("a", "m", 1));
  EXPECT_TRUE(backend.path_exists("a", "m", 2));
}

}  // namespace
}  // namespace quorix

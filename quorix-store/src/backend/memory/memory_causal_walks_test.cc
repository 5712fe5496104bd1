/*
 * Builds small in-memory stores and checks the two causal walks: outgoing_causal_edges, which
 * lists one entity's own visible edges of the given predicates in claim order, and
 * transitive_closure, which starts at the alias root and reports only targets two or more hops
 * away, each once, with the predicate and confidence the expectations give for the path found
 * first.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "backend/memory/memory_backend.h"
#include "backend/memory/memory_test_support.h"

namespace quorix {
namespace {

using testing_support::test_claim;
using Predicates = std::unordered_set<std::string>;
using Closure = std::vector<ClosureEntry>;

// Same as test_claim but with a set confidence, which the closure tests multiply along paths: two
// steps of 0.5 give 0.25.
Claim weighted(std::string id, std::string subject, std::string predicate, std::string object,
               double confidence) {
  Claim claim =
      test_claim(std::move(id), std::move(subject), std::move(predicate), std::move(object));
  claim.confidence = confidence;
  return claim;
}

MemoryBackend with_claims(std::vector<Claim> claims) {
  MemoryBackend backend;
  const size_t count = claims.size();
  // A short batch count fails the calling test rather than letting it run against a smaller store.
  EXPECT_EQ(backend.insert_claims_batch(std::move(claims), 0), count);
  return backend;
}

TEST(MemoryCausalEdges, SubjectSideVisibleClaimsOfThePredicates) {
  MemoryBackend backend = with_claims(
      {weighted("ab", "a", "inhibits", "b", 0.5), weighted("xa", "x", "inhibits", "a", 0.9),
       weighted("ac", "a", "binds", "c", 0.9), weighted("ad", "a", "activates", "d", 0.7),
       weighted("ae", "a", "inhibits", "e", 0.9), weighted("alias", "a", "same_as", "r", 1.0)});
  ASSERT_TRUE(*backend.update_claim_status("ae", ClaimStatus::Tombstoned));
  const Predicates causal = {"inhibits", "activates"};
  const std::vector<CausalEdge> expected = {{"b", "inhibits", 0.5}, {"d", "activates", 0.7}};
  // " A " finds "a" through its normal form; "xa" is skipped because "a" is its object, "binds" is
  // not in the set, "ae" is tombstoned and "same_as" is not causal, leaving b then d in claim
  // position order.
  EXPECT_EQ(backend.outgoing_causal_edges(" A ", causal), expected);
  // Not resolved to the alias root.
  EXPECT_EQ(backend.outgoing_causal_edges("r", causal), std::vector<CausalEdge>{});
  // An empty predicate set returns no edges before any claim is read.
  EXPECT_EQ(backend.outgoing_causal_edges("a", {}), std::vector<CausalEdge>{});
}

TEST(MemoryTransitiveClosure, ReportsTwoHopsAndDeeperUpToTheCap) {
  std::vector<Claim> chain;
  const char* ids[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  for (int i = 0; i + 1 < 8; ++i) {
    chain.push_back(weighted("c" + std::to_string(i), ids[i], "inhibits", ids[i + 1], 0.5));
  }
  const MemoryBackend backend = with_claims(std::move(chain));
  const Predicates causal = {"inhibits"};
  const struct {
    uint64_t max_depth;
    size_t rows;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {5, 4}, {9, 4}};
  for (const auto& c : cases) {
    EXPECT_EQ(backend.transitive_closure("A", causal, c.max_depth).size(), c.rows) << c.max_depth;
  }
  const Closure two = backend.transitive_closure("a", causal, 2);
  // The test expects two inhibits steps to be reported as activates, with confidence 0.5 times
  // 0.5; the deepest row, f at depth 5, is expected as inhibits.
  EXPECT_EQ(two, (Closure{{"c", "activates", 2, 0.25}}));
  EXPECT_EQ(backend.transitive_closure("a", causal, 9).back(),
            (ClosureEntry{"f", "inhibits", 5, 0.5 * 0.5 * 0.5 * 0.5 * 0.5}));
}

TEST(MemoryTransitiveClosure, AssociativeStepsAndOneHopTargetsAreNotReported) {
  const MemoryBackend backend = with_claims(
      {weighted("ab", "a", "activates", "b", 0.9), weighted("bd", "b", "enhances", "d", 0.9),
       weighted("ax", "a", "activates", "x", 0.9), weighted("bx", "b", "activates", "x", 0.9)});
  // x is a one-hop target, so its second path through b is not reported either; the path to d
  // through enhances gives no row.
  EXPECT_EQ(backend.transitive_closure("a", {"activates", "enhances"}, 5), Closure{});
}

TEST(MemoryTransitiveClosure, FirstPathInClaimOrderWins) {
  const MemoryBackend backend = with_claims(
      {weighted("ab", "a", "activates", "b", 0.5), weighted("ac", "a", "inhibits", "c", 0.8),
       weighted("bd", "b", "activates", "d", 0.5), weighted("cd", "c", "inhibits", "d", 0.8)});
  // Both paths reach d at depth 2; a to b to d comes first in claim order, so d is reported once
  // with 0.25 even though a to c to d would give 0.64.
  EXPECT_EQ(backend.transitive_closure("a", {"activates", "inhibits"}, 3),
            (Closure{{"d", "activates", 2, 0.25}}));
}

TEST(MemoryTransitiveClosure, StartsFromTheAliasRoot) {
  const MemoryBackend backend = with_claims({weighted("alias", "m", "same_as", "r", 1.0),
                                             weighted("rb", "r", "inhibits", "b", 0.5),
                                             weighted("bd", "b", "inhibits", "d", 0.5)});
  EXPECT_EQ(backend.transitive_closure("M", {"inhibits"}, 2),
            (Closure{{"d", "activates", 2, 0.25}}));
}

// A step expands its target as outgoing_causal_edges would: a target
// stored as "B" leads on through the claims of "b", its normal form.
TEST(MemoryTransitiveClosure, ExpandsATargetThroughItsNormalForm) {
  const MemoryBackend backend = with_claims({weighted("aB", "a", "inhibits", "B", 0.5),
                                             weighted("bd", "b", "inhibits", "d", 0.5),
                                             weighted("Be", "B", "inhibits", "e", 0.5)});
  // The claim stored under "B" itself is not followed, so e never appears; d comes from the claim
  // of "b".
  EXPECT_EQ(backend.transitive_closure("a", {"inhibits"}, 2),
            (Closure{{"d", "activates", 2, 0.25}}));
}

}  // namespace
}  // namespace quorix

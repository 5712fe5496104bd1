/*
 * Tests the store's graph queries over one small fixture of claims. It covers reading an alias
 * group's claims with the predicate-type, confidence, limit and source filters, and adding inverse
 * claims. It also covers breadth-first walks, neighbors, adjacency, bounded path checks, causal
 * edges and transitive closure. SetUp inserts the fixture into a fresh LMDB store in a temporary
 * directory for each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "backend/lmdb/testing/lmdb_graph_fixture.h"
#include "store/store_test_support.h"

namespace quorix {
namespace {

using testing_support::ids_of;
using testing_support::link;
using testing_support::open_store;
using testing_support::TempDir;
using Ids = std::vector<std::string>;
using IdSet = std::unordered_set<std::string>;

Claim alias(std::string id, std::string subject, std::string object) {
  Claim claim = link(std::move(id), std::move(subject), "same_as", std::move(object));
  // The "identity" type is what lets the predicate-type filter in the first test pick out s1
  // alone.
  claim.predicate.predicate_type = "identity";
  return claim;
}

Ids sorted(Ids ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// a2 is an alias of a; a -> b -> c -> d is a chain of activations, and a2
// inhibits x.
class StoreGraphQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(store_.insert_claims_batch({
                  alias("s1", "a", "a2"),
                  link("c1", "a", "activates", "b", 0.9),
                  link("c2", "a2", "inhibits", "x", 0.8),
                  link("c3", "b", "activates", "c", 0.5),
                  link("c4", "c", "activates", "d", 0.5),
              }),
              5u);
  }

  TempDir dir_;
  // store_ is declared after dir_, so it is built after the directory exists; swapping the two
  // would open a path not yet made.
  Store store_ = open_store(dir_.path().string());
};

TEST_F(StoreGraphQueriesTest, ClaimsForReadsTheAliasGroupWithItsFilters) {
  // The padded, upper-case " A2 " reaches the same group as "a": c1 and c2 come from the two
  // members, and s1 links them.
  EXPECT_EQ(sorted(ids_of(store_.claims_for(" A2 ", std::nullopt, std::nullopt, 0.0, 0))),
            (Ids{"c1", "c2", "s1"}));
  EXPECT_EQ(ids_of(store_.claims_for("a", "identity", std::nullopt, 0.0, 0)), Ids{"s1"});
  // With 0.85 as the floor, c1 (0.9) passes and c2 (0.8) is dropped.
  EXPECT_EQ(sorted(ids_of(store_.claims_for("a", std::nullopt, std::nullopt, 0.85, 0))),
            (Ids{"c1", "s1"}));
  // Three claims match; a limit of 2 caps the answer at two.
  EXPECT_EQ(store_.claims_for("a", std::nullopt, std::nullopt, 0.0, 2).size(), 2u);
  EXPECT_TRUE(store_.claims_for("a", std::nullopt, "no such source", 0.0, 0).empty());

  EXPECT_EQ(ids_of(store_.claims_for_with_inverse("c", std::nullopt, std::nullopt, 0.0, false)),
            (Ids{"c3", "c4"}));
  // With inverse set, c3 (b activates c) is also given seen from c, as a third, derived claim
  // placed last.
  const auto with_inverse = store_.claims_for_with_inverse("c", std::nullopt, std::nullopt, 0.0,
                                                           true);
  ASSERT_EQ(with_inverse.size(), 3u);
  EXPECT_EQ(with_inverse.back().predicate.id, "activated_by");
}

TEST_F(StoreGraphQueriesTest, WalksFollowTheGraphFromTheAliasRoot) {
  // Starting from the alias a2, every claim of the group lies at depth 1.
  const auto levels = store_.bfs_claims("a2", 1);
  Ids first_level;
  for (const auto& [claim, depth] : levels) {
    EXPECT_EQ(depth, 1u);
    first_level.push_back(claim.claim_id);
  }
  EXPECT_EQ(sorted(first_level), (Ids{"c1", "c2", "s1"}));

  // b is subject of c3 and object of c1, so both ends count as neighbours.
  EXPECT_EQ(sorted(store_.neighbors("B")), (Ids{"a", "c"}));
  EXPECT_EQ(store_.get_adjacency_list().at("b"), (IdSet{"a", "c"}));
  // b to d takes two hops (via c), so a bound of 2 finds it and a bound of 1 does not.
  EXPECT_TRUE(store_.path_exists("b", "D", 2));
  EXPECT_FALSE(store_.path_exists("b", "d", 1));

  // The edge carries kCausalAdjConfidence, not the claim's own 0.5.
  EXPECT_EQ(store_.outgoing_causal_edges("b", {"activates"}),
            (std::vector<CausalEdge>{{"c", "activates", kCausalAdjConfidence}}));
  // The closure from b holds d at depth 2 but not c, its direct target, so with a bound of 1 it is
  // empty.
  const auto closure = store_.transitive_closure("b", {"activates"}, 9);
  ASSERT_EQ(closure.size(), 1u);
  EXPECT_EQ(closure[0].target_entity_id, "d");
  EXPECT_EQ(closure[0].depth, 2u);
  EXPECT_TRUE(store_.transitive_closure("b", {"activates"}, 1).empty());
}

}  // namespace
}  // namespace quorix

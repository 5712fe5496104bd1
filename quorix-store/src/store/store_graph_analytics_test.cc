#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/lmdb/testing/lmdb_graph_fixture.h"
#include "store/store_test_support.h"

namespace quorix {
namespace {

using testing_support::link;
using testing_support::open_store;
using testing_support::TempDir;
using Rows = std::vector<CausalPrediction>;

// a reaches d through b and through c; e hangs off d.
class StoreGraphAnalyticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(store_.insert_claims_batch({
                  link("c1", "a", "activates", "b"),
                  link("c2", "a", "activates", "c"),
                  link("c3", "b", "activates", "d"),
                  link("c4", "c", "activates", "d"),
                  link("c5", "d", "activates", "e"),
              }),
              5u);
  }

  Rows predict(uint64_t hub_max_claims) const {
    return store_.predict_causal("a", {"activates"}, {}, {}, 10, 1, hub_max_claims);
  }

  TempDir dir_;
  Store store_ = open_store(dir_.path().string());
};

TEST_F(StoreGraphAnalyticsTest, PredictsThroughTheStoredCausalEdges) {
  EXPECT_EQ(predict(100), (Rows{{"d", "activates", 2, 0, true, 2}}));
  EXPECT_TRUE(store_.predict_causal("a", {"inhibits"}, {}, {}, 10, 1, 100).empty());

  // With an entity record b shows its two claims and becomes a hub.
  store_.upsert_entity("b", "gene", "", std::nullopt, 0);
  EXPECT_EQ(predict(1), (Rows{{"d", "activates", 1, 0, true, 1}}));
}

TEST_F(StoreGraphAnalyticsTest, BetweennessOverTheAdjacencyIndex) {
  // Five nodes, 5 sources, D = 12; each pair counts in both directions.
  // d: all of a-e, b-e, c-e and half of b-c = 7. b and c: half of a-d and
  // a-e = 2 each. a: the other half of b-c = 1.
  const BetweennessScores scores = store_.compute_betweenness_centrality(200, 42, true, 10000);
  ASSERT_EQ(scores.size(), 5u);
  EXPECT_DOUBLE_EQ(scores.at("d"), 7.0 * 2 / 5 / 12);
  EXPECT_DOUBLE_EQ(scores.at("b"), 2.0 * 2 / 5 / 12);
  EXPECT_DOUBLE_EQ(scores.at("c"), 2.0 * 2 / 5 / 12);
  EXPECT_DOUBLE_EQ(scores.at("a"), 1.0 * 2 / 5 / 12);
  EXPECT_EQ(scores.at("e"), 0.0);
}

}  // namespace
}  // namespace quorix

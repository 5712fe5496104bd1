#include "graph/betweenness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "graph/seeded_shuffle.h"

namespace quorix {
namespace {

using Adjacency = std::unordered_map<std::string, std::unordered_set<std::string>>;

// Each pair stored in both directions, as the adjacency index keeps it.
Adjacency undirected(const std::vector<std::pair<std::string, std::string>>& edges) {
  Adjacency adjacency;
  for (const auto& [a, b] : edges) {
    adjacency[a].insert(b);
    adjacency[b].insert(a);
  }
  return adjacency;
}

BetweennessScores exact(const Adjacency& adjacency) {
  return betweenness_centrality(adjacency, 0, 42, true, 0);
}

TEST(BetweennessCentrality, SmallGraphs) {
  EXPECT_TRUE(exact({}).empty());
  EXPECT_EQ(exact({{"a", {}}}), (BetweennessScores{{"a", 0.0}}));
  EXPECT_EQ(exact(undirected({{"a", "b"}})), (BetweennessScores{{"a", 0.0}, {"b", 0.0}}));

  // b lies on both ordered shortest paths between a and c: bc 2, scaled by
  // 2 / 3 sources / ((3-2)(3-1)).
  const Adjacency path = undirected({{"a", "b"}, {"b", "c"}});
  for (const uint64_t sample_size : {0, 3, 7}) {
    const BetweennessScores scores = betweenness_centrality(path, sample_size, 1, true, 0);
    EXPECT_EQ(scores.at("a"), 0.0);
    EXPECT_DOUBLE_EQ(scores.at("b"), 2.0 / 3.0);
    EXPECT_EQ(scores.at("c"), 0.0);
  }
}

TEST(BetweennessCentrality, NeighboursThatAreNotKeysAreIgnored) {
  Adjacency path = undirected({{"a", "b"}, {"b", "c"}});
  path["a"].insert("ghost");
  path["b"].insert("ghost2");
  const BetweennessScores scores = exact(path);
  EXPECT_EQ(scores.size(), 3u);
  EXPECT_DOUBLE_EQ(scores.at("b"), 2.0 / 3.0);
}

TEST(BetweennessCentrality, PruningKeepsTheBestConnected) {
  const Adjacency star =
      undirected({{"hub", "l1"}, {"hub", "l2"}, {"hub", "l3"}, {"hub", "l4"}, {"hub", "l5"}});
  // Of the leaves, all of degree 1, the first in byte order stays.
  EXPECT_EQ(betweenness_centrality(star, 0, 42, true, 2),
            (BetweennessScores{{"hub", 0.0}, {"l1", 0.0}}));

  // Limits of 0 or the key count and above prune nothing.
  for (const uint64_t max_nodes : {0, 6, 9}) {
    EXPECT_EQ(betweenness_centrality(star, 0, 42, true, max_nodes).size(), 6u);
  }

  // The two centres are kept, but they are not adjacent: both lose every
  // neighbour and leave the graph.
  const Adjacency two_stars = undirected(
      {{"h", "a"}, {"h", "b"}, {"h", "c"}, {"h", "d"}, {"p", "q"}, {"p", "r"}, {"p", "s"}});
  EXPECT_TRUE(betweenness_centrality(two_stars, 0, 42, true, 2).empty());
}

// A star of four leaves, one source: the centre scores 3 * 2 / 1 / 12 when
// the source is a leaf and 0 when it is the centre itself. The source is
// the first entry of the seeded permutation over the keys in byte order.
TEST(BetweennessCentrality, SampledSourcesFollowTheSeededPermutation) {
  const Adjacency star = undirected({{"c", "l1"}, {"c", "l2"}, {"c", "l3"}, {"c", "l4"}});
  const std::vector<std::string> keys = {"c", "l1", "l2", "l3", "l4"};

  bool saw_centre_source = false;
  bool saw_leaf_source = false;
  for (uint64_t seed = 0; seed < 16; ++seed) {
    const bool centre_first = keys[seeded_permutation(keys.size(), seed)[0]] == "c";
    (centre_first ? saw_centre_source : saw_leaf_source) = true;
    const BetweennessScores scores = betweenness_centrality(star, 1, seed, false, 0);
    EXPECT_DOUBLE_EQ(scores.at("c"), centre_first ? 0.0 : 0.5) << seed;
  }
  EXPECT_TRUE(saw_centre_source);
  EXPECT_TRUE(saw_leaf_source);
}

// Equal maps whose hash orders differ (other bucket counts, other insertion
// orders) give identical sampled and pruned scores, bit for bit.
TEST(BetweennessCentrality, ScoresDoNotDependOnTheMapsOrder) {
  std::vector<std::pair<std::string, std::string>> edges;
  for (int i = 0; i < 40; ++i) {
    edges.emplace_back("n" + std::to_string(i), "n" + std::to_string((i * 7 + 3) % 40));
    edges.emplace_back("n" + std::to_string(i), "n" + std::to_string((i + 1) % 40));
  }
  const Adjacency forward = undirected(edges);
  Adjacency backward;
  backward.reserve(4096);
  for (auto edge = edges.rbegin(); edge != edges.rend(); ++edge) {
    backward[edge->second].insert(edge->first);
    backward[edge->first].insert(edge->second);
  }
  ASSERT_EQ(forward, backward);
  std::vector<std::string> forward_keys, backward_keys;
  for (const auto& entry : forward) forward_keys.push_back(entry.first);
  for (const auto& entry : backward) backward_keys.push_back(entry.first);
  ASSERT_NE(forward_keys, backward_keys);  // the fixture really differs in order

  for (const auto& [sample_size, max_nodes] :
       std::vector<std::pair<uint64_t, uint64_t>>{{5, 0}, {5, 25}, {0, 0}}) {
    EXPECT_EQ(betweenness_centrality(forward, sample_size, 9, false, max_nodes),
              betweenness_centrality(backward, sample_size, 9, false, max_nodes))
        << sample_size << " " << max_nodes;
  }
}

TEST(BetweennessCentrality, ScoresStayWithinZeroAndOne) {
  Adjacency grid;
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) {
      const std::string id = std::to_string(i) + "," + std::to_string(j);
      if (i < 5) grid[id].insert(std::to_string(i + 1) + "," + std::to_string(j));
      if (j < 5) grid[id].insert(std::to_string(i) + "," + std::to_string(j + 1));
      if (i > 0) grid[id].insert(std::to_string(i - 1) + "," + std::to_string(j));
      if (j > 0) grid[id].insert(std::to_string(i) + "," + std::to_string(j - 1));
    }
  }
  for (const uint64_t sample_size : {0, 1, 5}) {
    for (const auto& [id, score] : betweenness_centrality(grid, sample_size, 7, true, 0)) {
      EXPECT_TRUE(std::isfinite(score) && score >= 0.0 && score <= 1.0) << id << " " << score;
    }
  }
}

TEST(BetweennessSampleSize, Rules) {
  struct Case {
    uint64_t n, degree_sum, sample_size;
    bool adaptive;
    uint64_t expected;
  };
  const Case cases[] = {
      {100, 50000, 0, true, 100},              // 0: every node, whatever adaptive says
      {100, 50000, 30, false, 30},             // not adaptive: min(sample, n)
      {10, 50000, 30, false, 10},
      {1000000, 20001, 500, true, 500},        // at the edge threshold: not shrunk
      {1000000, 20002, 500, true, 199},        // h 10001: 50 + 1500000 / 10001
      {1000000, 3000000, 500, true, 51},       // h 1500000: 50 + 1
      {1000000, 3000002, 500, true, 50},       // h 1500001: 50
      {40, 3000002, 500, true, 40},
      {1000000, 3000002, 20, true, 20},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(betweenness_sample_size(c.n, c.degree_sum, c.sample_size, c.adaptive), c.expected)
        << c.n << " " << c.degree_sum << " " << c.sample_size;
  }
}

}  // namespace
}  // namespace quorix

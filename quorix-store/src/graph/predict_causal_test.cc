#include "graph/predict_causal.h"

#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorix {
namespace {

using Rows = std::vector<CausalPrediction>;

// A hand-built causal graph: edges in the order given, claim counts for
// the entities that have a record; records which entities had their edges
// read.
class FakeGraph {
 public:
  FakeGraph& edge(const std::string& from, const std::string& to, const std::string& predicate,
                  double confidence = 0.5) {
    edges_[from].push_back({to, predicate, confidence});
    return *this;
  }
  FakeGraph& claims(const std::string& entity, uint64_t count) {
    claim_counts_[entity] = count;
    return *this;
  }

  CausalGraphReads reads() {
    return {[this](std::string_view id) {
              read_.emplace_back(id);
              auto found = edges_.find(std::string(id));
              return found == edges_.end() ? std::vector<CausalEdge>{} : found->second;
            },
            [this](std::string_view id) -> std::optional<uint64_t> {
              auto found = claim_counts_.find(std::string(id));
              if (found == claim_counts_.end()) return std::nullopt;
              return found->second;
            }};
  }
  const std::vector<std::string>& read() const { return read_; }

 private:
  std::map<std::string, std::vector<CausalEdge>> edges_;
  std::map<std::string, uint64_t> claim_counts_;
  std::vector<std::string> read_;
};

constexpr PredictionLimits kOpen{100, 1, 1000};

Rows predict(FakeGraph& graph, const PredicateComposition& composition = {},
             const PredicateOpposites& opposites = {}, PredictionLimits limits = kOpen) {
  return predict_causal("s", composition, opposites, limits, graph.reads());
}

CausalPrediction gap(std::string target, std::string predicate, uint64_t supporting,
                     uint64_t opposing = 0) {
  return {std::move(target), std::move(predicate), supporting, opposing, true, supporting};
}

TEST(PredictCausal, NothingWithoutEdgesOrIntermediaries) {
  FakeGraph none;
  EXPECT_TRUE(predict(none).empty());
  FakeGraph graph;
  graph.edge("s", "a", "activates").edge("a", "t", "activates");
  EXPECT_TRUE(predict(graph, {}, {}, {0, 1, 1000}).empty());
  EXPECT_EQ(graph.read(), std::vector<std::string>{"s"});
}

// a reaches t by activates and by inhibits, so the first hop to a decides
// which predicate a row carries (composition empty: equal predicates only).
TEST(PredictCausal, FirstHopChoice) {
  struct Case {
    const char* name;
    std::vector<CausalEdge> direct;
    const char* expected;
  };
  const Case cases[] = {
      {"specific beats regulates", {{"a", "regulates", 0.9}, {"a", "activates", 0.5}}, "activates"},
      {"regulates never replaces specific",
       {{"a", "activates", 0.5}, {"a", "regulates", 0.9}},
       "activates"},
      {"tie keeps the first", {{"a", "activates", 0.5}, {"a", "inhibits", 0.5}}, "activates"},
      {"higher confidence wins", {{"a", "activates", 0.5}, {"a", "inhibits", 0.6}}, "inhibits"},
      {"regulates by confidence", {{"a", "regulates", 0.5}, {"a", "regulates", 0.6}}, "regulates"},
  };
  for (const Case& c : cases) {
    FakeGraph graph;
    for (const CausalEdge& e : c.direct) graph.edge("s", e.target_entity_id, e.predicate_id,
                                                    e.confidence);
    graph.edge("a", "t", "activates").edge("a", "t", "inhibits").edge("a", "t", "regulates");
    EXPECT_EQ(predict(graph), (Rows{gap("t", c.expected, 1)})) << c.name;
  }
}

TEST(PredictCausal, HubsAreSkippedWithoutUsingTheBudget) {
  FakeGraph graph;
  graph.edge("s", "hub", "activates", 0.9)
      .edge("s", "b", "activates", 0.5)
      .edge("s", "c", "activates", 0.4)
      .edge("hub", "t", "activates")
      .edge("b", "t", "activates")
      .edge("c", "t", "activates")
      .claims("hub", 11)
      .claims("b", 10);
  EXPECT_EQ(predict(graph, {}, {}, {1, 1, 10}), (Rows{gap("t", "activates", 1)}));
  // Only b, the strongest non-hub, was expanded; the hub's edges were never read.
  EXPECT_EQ(graph.read(), (std::vector<std::string>{"s", "b"}));
}

// NaN confidences must not upset the order the budget is spent in: they
// sort after every number.
TEST(PredictCausal, NanConfidenceHopsComeLast) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  FakeGraph graph;
  const double confidences[] = {0.5, nan, 0.9, 0.1, nan, 0.7, 0.3, nan, 0.8, 0.2, nan, 0.6};
  for (size_t i = 0; i < std::size(confidences); ++i) {
    graph.edge("s", "i" + std::to_string(i), "activates", confidences[i]);
  }
  predict(graph, {}, {}, {3, 1, 1000});
  EXPECT_EQ(graph.read(), (std::vector<std::string>{"s", "i2", "i8", "i5"}));
}

TEST(PredictCausal, Composition) {
  FakeGraph graph;
  graph.edge("s", "a", "activates").edge("a", "t", "inhibits").edge("a", "u", "activates");
  const PredicateComposition composition{{{"activates", "inhibits"}, "inhibits"},
                                         {{"activates", "activates"}, "associated_with"}};
  EXPECT_EQ(predict(graph, composition), (Rows{gap("t", "inhibits", 1)}));
  // Without an entry, unequal predicates compose to nothing.
  EXPECT_EQ(predict(graph), (Rows{gap("u", "activates", 1)}));
}

TEST(PredictCausal, RelationsTheSourceHoldsAreNotProposedAgain) {
  FakeGraph graph;
  graph.edge("s", "a", "activates", 0.9)
      .edge("s", "t", "activates", 0.1)
      .edge("a", "t", "activates")
      .edge("a", "t", "inhibits")
      .edge("a", "s", "activates")
      .edge("a", "a", "activates");
  const PredicateComposition composition{{{"activates", "inhibits"}, "inhibits"}};
  const Rows expected{{"t", "inhibits", 1, 0, false, 1}};
  EXPECT_EQ(predict(graph, composition), expected);
}

TEST(PredictCausal, SupportCountsDistinctIntermediaries) {
  FakeGraph graph;
  graph.edge("s", "a", "activates")
      .edge("s", "b", "activates")
      .edge("a", "t", "activates")
      .edge("a", "t", "activates", 0.7)
      .edge("b", "t", "activates");
  EXPECT_EQ(predict(graph), (Rows{gap("t", "activates", 2)}));
  EXPECT_TRUE(predict(graph, {}, {}, {100, 3, 1000}).empty());
}

// t is reached under P by three intermediaries and under Q by one; P maps
// to Q but Q has no entry of its own.
TEST(PredictCausal, OppositesCountOneWay) {
  FakeGraph graph;
  for (const char* via : {"a", "b", "c"}) graph.edge("s", via, "P").edge(via, "t", "P");
  graph.edge("s", "d", "Q").edge("d", "t", "Q");
  const PredicateOpposites one_way{{"P", "Q"}};
  EXPECT_EQ(predict(graph, {}, one_way), (Rows{gap("t", "P", 3, 1), gap("t", "Q", 1)}));
  EXPECT_EQ(predict(graph, {}, one_way, {100, 2, 1000}), (Rows{gap("t", "P", 3, 1)}));

  // Equally supported opposites cancel each other out.
  FakeGraph balanced;
  balanced.edge("s", "a", "P").edge("a", "t", "P").edge("s", "b", "Q").edge("b", "t", "Q");
  EXPECT_TRUE(predict(balanced, {}, {{"P", "Q"}, {"Q", "P"}}).empty());
}

TEST(PredictCausal, ContradictoryDirectEdgesDropTheIntermediary) {
  FakeGraph graph;
  graph.edge("s", "a", "activates").edge("s", "a", "inhibits").edge("a", "t", "activates");
  EXPECT_TRUE(predict(graph, {}, {{"activates", "inhibits"}}).empty());
  EXPECT_EQ(predict(graph, {}, {{"other", "x"}}), (Rows{gap("t", "activates", 1)}));
}

TEST(PredictCausal, RowsComeGapsFirstThenBySupportThenByOpposition) {
  FakeGraph graph;
  // Direct targets a, b, c, d; x is reached directly with P only.
  for (const char* via : {"a", "b", "c", "d"}) graph.edge("s", via, "P");
  graph.edge("s", "x", "P");
  graph.edge("a", "x", "Q");                                  // x Q 1: not a gap
  graph.edge("a", "one", "P");                                // one P 1
  graph.edge("a", "two", "P").edge("b", "two", "P");          // two P 2
  graph.edge("a", "opp", "P").edge("b", "opp", "P")           // opp P 2, opposed 1
      .edge("c", "opp", "R");
  const PredicateComposition composition{{{"P", "Q"}, "Q"}, {{"P", "R"}, "R"}};
  const Rows rows = predict(graph, composition, {{"P", "R"}});
  const Rows expected{gap("two", "P", 2), gap("opp", "P", 2, 1), gap("one", "P", 1),
                      gap("opp", "R", 1), {"x", "Q", 1, 0, false, 1}};
  ASSERT_EQ(rows.size(), expected.size());
  EXPECT_EQ(rows[0], expected[0]);
  EXPECT_EQ(rows[1], expected[1]);
  // "one P" and "opp R" tie on every key: either order.
  EXPECT_TRUE((rows[2] == expected[2] && rows[3] == expected[3]) ||
              (rows[2] == expected[3] && rows[3] == expected[2]));
  EXPECT_EQ(rows[4], expected[4]);
}

}  // namespace
}  // namespace quorix

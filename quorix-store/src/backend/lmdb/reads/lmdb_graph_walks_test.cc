/*
 * Checks LmdbBackend's graph reads against claims written through the batch insert, so every index
 * and the alias table are as a real store has them. The cases cover neighbours, path_exists, the
 * adjacency list, outgoing causal edges and the transitive closure, including normalised ids,
 * tombstones, namespaces and the depth cap. Each hop taken through causal_adj is expected to score
 * kCausalAdjConfidence (0.65), while hops taken through the claim fallback keep the claims' own
 * confidences. A last test builds random graphs and compares the results with plain breadth-first
 * searches.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "backend/lmdb/testing/lmdb_graph_fixture.h"

namespace quorix {
namespace {

using testing_support::GraphQueryTest;
using testing_support::link;
using testing_support::tombstone;

using LmdbGraphWalks = GraphQueryTest;

using Predicates = std::unordered_set<std::string>;

// Takes its argument by value and returns it sorted, so a test can compare neighbours without
// depending on the order they come back in.
std::vector<std::string> sorted(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Keeps the closure's order, so a comparison against this list also checks the order of the
// targets.
std::vector<std::string> targets_of(const std::vector<ClosureEntry>& entries) {
  std::vector<std::string> targets;
  for (const ClosureEntry& entry : entries) targets.push_back(entry.target_entity_id);
  return targets;
}

// " A " normalises to "a"; the two a–b claims give b only once; the incoming claim c->a makes c a
// neighbour too, so edges count in both directions.
TEST_F(LmdbGraphWalks, NeighboursOfTheNormalisedIdWithoutRepeats) {
  insert({link("ab", "a", "activates", "b"), link("ab_again", "a", "inhibits", "b"),
          link("ca", "c", "activates", "a")});
  EXPECT_EQ(sorted(backend_.neighbors(" A ")), (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(backend_.neighbors("nobody").empty());
}

TEST_F(LmdbGraphWalks, PathExists) {
  insert({link("ab", "a", "activates", "b"), link("bc", "c", "activates", "b"),
          link("cd", "c", "activates", "d"), link("xy", "x", "activates", "y")});
  // Makes alias_of_a resolve to a, so a walk from the alias starts at a.
  backend_.apply_alias_predicate(link("alias", "alias_of_a", "same_as", "a"));
  // Depth 0 is true only when both ends resolve to the same entity. b->a and a->c->... show that
  // edges are walked both ways: bc is stored as c->b, yet a reaches c within 2 (a-b-c) and d
  // within 3. x and y are never connected to a.
  const struct {
    const char* from;
    const char* to;
    size_t max_depth;
    bool expected;
  } cases[] = {
      {"a", "a", 0, true},  {"alias_of_a", "A", 0, true}, {"a", "b", 0, false},
      {"a", "b", 1, true},  {"b", "a", 1, true},          {"a", "c", 1, false},
      {"a", "c", 2, true},  {"alias_of_a", "d", 3, true}, {"a", "d", 2, false},
      {"a", "x", 9, false}, {"nobody", "a", 9, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backend_.path_exists(c.from, c.to, c.max_depth), c.expected)
        << c.from << " -> " << c.to << " within " << c.max_depth;
  }
}

// The expectations keep the stored case of "A" and still show the tombstoned bc edge, while the
// self-link c->c does not appear in c's own set.
TEST_F(LmdbGraphWalks, AdjacencyListHoldsEveryKeyAsStored) {
  insert({link("ab", "A", "activates", "b"), link("bc", "b", "activates", "c"),
          link("self", "c", "activates", "c")});
  tombstone(backend_, "bc");
  const std::unordered_map<std::string, std::unordered_set<std::string>> expected = {
      {"A", {"b"}}, {"b", {"A", "c"}}, {"c", {"b"}}};
  EXPECT_EQ(backend_.get_adjacency_list(), expected);
}

TEST_F(LmdbGraphWalks, CausalIndexEdgesWinOverTheClaimFallback) {
  // "enhances" is causal but not indexed in causal_adj.
  insert({link("indexed", "s", "activates", "t1", 0.9),
          link("unindexed", "s", "enhances", "t2", 0.8)});
  // Whenever any requested predicate is indexed, only indexed edges come back, and they report
  // kCausalAdjConfidence rather than the claim's 0.9. enhances alone goes through the fallback
  // with its claim's 0.8. No predicates gives no edges.
  const struct {
    Predicates predicates;
    std::vector<CausalEdge> expected;
  } cases[] = {
      {{"activates", "enhances"}, {{"t1", "activates", kCausalAdjConfidence}}},
      {{"activates"}, {{"t1", "activates", kCausalAdjConfidence}}},
      {{"enhances"}, {{"t2", "enhances", 0.8}}},
      {{"inhibits"}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backend_.outgoing_causal_edges("s", c.predicates), c.expected)
        << c.predicates.size() << " predicates";
  }
  // "S" finds nothing, so this call does not normalise the id.
  EXPECT_TRUE(backend_.outgoing_causal_edges("S", {"activates", "enhances"}).empty());
}

// The filter is {"main"}, yet the edge in "other" is still returned, so the fallback ignores
// namespace_filter. The incoming z->s edge is never returned, and the self-link is.
TEST_F(LmdbGraphWalks, FallbackHidesTombstonesButNotOtherNamespaces) {
  Claim elsewhere = link("elsewhere", "s", "enhances", "x", 0.3);
  elsewhere.namespace_ = "other";
  insert({elsewhere, link("retracted", "s", "enhances", "y", 0.4),
          link("incoming", "z", "enhances", "s", 0.5), link("self", "s", "enhances", "s", 0.2)});
  tombstone(backend_, "retracted");
  backend_.namespace_filter = {"main"};

  // Edges come back in insertion order; the tombstoned y is left out until include_retracted is
  // set.
  const std::vector<CausalEdge> shown = {{"x", "enhances", 0.3}, {"s", "enhances", 0.2}};
  EXPECT_EQ(backend_.outgoing_causal_edges("s", {"enhances"}), shown);
  backend_.include_retracted = true;
  const std::vector<CausalEdge> all = {
      {"x", "enhances", 0.3}, {"y", "enhances", 0.4}, {"s", "enhances", 0.2}};
  EXPECT_EQ(backend_.outgoing_causal_edges("s", {"enhances"}), all);
}

// Hops here all go through causal_adj, so each one scores 0.65 rather than the claims' 0.9.
// Depth-1 targets such as b are not reported. Two inhibits compose to activates for c at depth 2.
TEST_F(LmdbGraphWalks, ClosureComposesAlongThePathQueuedFirst) {
  insert({link("ab", "a", "inhibits", "b"), link("bc", "b", "inhibits", "c"),
          link("be", "b", "enables", "e"), link("ef", "e", "activates", "f"),
          link("ca", "c", "activates", "a"), link("pq", "p", "activates", "q"),
          link("pr", "p", "activates", "r"), link("qt", "q", "inhibits", "t"),
          link("rt", "r", "activates", "t")});
  const Predicates predicates = {"activates", "inhibits", "enables"};

  // b is one hop away; inhibits-then-enables ends in "associated_with", so
  // e and f are never reached; the cycle back to a reports no start.
  const auto from_a = backend_.transitive_closure("A", predicates, 5);
  // ASSERT stops the test before from_a[0] is read if the vector is empty.
  ASSERT_EQ(from_a, (std::vector<ClosureEntry>{{"c", "activates", 2, 0.65 * 0.65}}));
  // An exact comparison, not EXPECT_NEAR: the confidence must equal the double that 0.65 * 0.65
  // evaluates to.
  EXPECT_EQ(from_a[0].confidence, 0.42250000000000004);

  // t is two hops away through q (queued first) and through r.
  EXPECT_EQ(backend_.transitive_closure("p", predicates, 5),
            (std::vector<ClosureEntry>{{"t", "inhibits", 2, 0.65 * 0.65}}));
}

// The chain a->b->...->h has seven links. A max_depth of 9 gives the same result as 5, so the walk
// stops at depth 5. b, at depth 1, is left out, which leaves c to f at depths 2 to 5.
TEST_F(LmdbGraphWalks, ClosureDepthIsCappedAtFive) {
  std::vector<Claim> chain;
  const std::string nodes = "abcdefgh";
  // i runs from 0 to 6, giving the claims "ab" through "gh".
  for (size_t i = 0; i + 1 < nodes.size(); ++i) {
    chain.push_back(
        link(nodes.substr(i, 2), nodes.substr(i, 1), "activates", nodes.substr(i + 1, 1)));
  }
  insert(chain);
  const Predicates predicates = {"activates"};
  const auto capped = backend_.transitive_closure("a", predicates, 9);
  EXPECT_EQ(targets_of(capped), (std::vector<std::string>{"c", "d", "e", "f"}));
  EXPECT_EQ(capped, backend_.transitive_closure("a", predicates, 5));
  EXPECT_EQ(capped.back(), (ClosureEntry{"f", "activates", 5, 0.65 * 0.65 * 0.65 * 0.65 * 0.65}));
  EXPECT_TRUE(backend_.transitive_closure("a", predicates, 1).empty());
  EXPECT_TRUE(backend_.transitive_closure("a", predicates, 0).empty());
}

// enhances is not indexed, so both hops use the fallback and multiply the claims' own confidences,
// 0.5 then 0.4. The tombstoned b->d is not walked.
TEST_F(LmdbGraphWalks, ClosureThroughTheFallbackKeepsClaimConfidences) {
  insert({link("ab", "a", "enhances", "b", 0.5), link("bc", "b", "enhances", "c", 0.4),
          link("retracted", "b", "enhances", "d", 0.9)});
  tombstone(backend_, "retracted");
  EXPECT_EQ(backend_.transitive_closure("a", {"enhances"}, 5),
            (std::vector<ClosureEntry>{{"c", "enhances", 2, 0.4 * 0.5}}));
}

// Once the environment is closed, a path from an id to itself at depth 0 is answered without a
// read: " A" normalises to "a". Every other call below throws, including the ones with depth 0,
// with empty predicates, or from "a" to a different id.
TEST_F(LmdbGraphWalks, ClosedEnvironmentRaisesOnceAReadIsNeeded) {
  backend_.close_env();
  EXPECT_TRUE(backend_.path_exists("a", " A", 0));
  const std::function<void()> reads[] = {
      [&] { backend_.claims_for("a", {}, {}, 0.0, 0); },
      [&] { backend_.claims_for_with_inverse("a", {}, {}, 0.0, true); },
      [&] { backend_.bfs_claims("a", 0); },
      [&] { backend_.neighbors("a"); },
      [&] { backend_.path_exists("a", "b", 0); },
      [&] { backend_.get_adjacency_list(); },
      [&] { backend_.outgoing_causal_edges("a", {}); },
      [&] { backend_.transitive_closure("a", {"activates"}, 0); },
  };
  for (const auto& read : reads) EXPECT_THROW(read(), ClosedEnvironmentFault);
}

// path_exists and the closure's reach, depths and confidences on random
// graphs against plain breadth-first searches over the same edges.
TEST_F(LmdbGraphWalks, RandomGraphsMatchPlainSearches) {
  // A fixed seed makes the same 20 claims on every run; duplicate claims and self-loops can occur.
  std::mt19937 rng(7);
  const int node_count = 12;
  auto node = [](int i) { return "n" + std::to_string(i); };
  std::vector<Claim> claims;
  std::map<int, std::set<int>> out, undirected;
  for (int i = 0; i < 20; ++i) {
    const int s = static_cast<int>(rng() % node_count), o = static_cast<int>(rng() % node_count);
    claims.push_back(link("c" + std::to_string(i), node(s), "activates", node(o)));
    out[s].insert(o);
    // Self-loops go into out but not into undirected; a self-loop never shortens a distance.
    if (s != o) undirected[s].insert(o), undirected[o].insert(s);
  }
  insert(claims);

  // Plain BFS: emplace succeeds only the first time a node is seen, so dist holds shortest hop
  // counts. edges[at] may insert empty sets, which is why edges is taken by non-const reference.
  auto distances = [&](std::map<int, std::set<int>>& edges, int from) {
    std::map<int, size_t> dist{{from, 0}};
    std::queue<int> todo;
    todo.push(from);
    while (!todo.empty()) {
      const int at = todo.front();
      todo.pop();
      for (int next : edges[at]) {
        if (dist.emplace(next, dist[at] + 1).second) todo.push(next);
      }
    }
    return dist;
  };

  for (int from = 0; from < node_count; ++from) {
    // path_exists walks edges both ways, so it is checked against undirected distances. from == to
    // has distance 0 and is always true.
    const auto hops = distances(undirected, from);
    for (int to = 0; to < node_count; ++to) {
      const auto found = hops.find(to);
      for (size_t depth : {1, 2, 3}) {
        EXPECT_EQ(backend_.path_exists(node(from), node(to), depth),
                  found != hops.end() && found->second <= depth)
            << node(from) << " -> " << node(to) << " within " << depth;
      }
    }

    // The closure should report each target whose shortest directed distance is 2 or 3, at that
    // depth. The start (distance 0) and direct successors (distance 1) are excluded.
    std::map<std::string, size_t> expected;
    for (const auto& [to, depth] : distances(out, from)) {
      if (depth >= 2 && depth <= 3) expected[node(to)] = depth;
    }
    std::map<std::string, size_t> reached;
    for (const ClosureEntry& entry : backend_.transitive_closure(node(from), {"activates"}, 3)) {
      EXPECT_EQ(entry.composed_predicate, "activates");
      // activates is indexed in causal_adj, so every hop contributes kCausalAdjConfidence.
      EXPECT_NEAR(entry.confidence, std::pow(kCausalAdjConfidence, entry.depth), 1e-12);
      // Each target must appear only once in the closure.
      EXPECT_TRUE(reached.emplace(entry.target_entity_id, entry.depth).second);
    }
    EXPECT_EQ(reached, expected) << node(from);
  }
}

}  // namespace
}  // namespace quorix

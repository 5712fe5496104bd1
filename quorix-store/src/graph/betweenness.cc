#include "graph/betweenness.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>
#include <vector>

#include "graph/seeded_shuffle.h"

namespace quorix {
namespace {

using Adjacency = std::unordered_map<std::string, std::unordered_set<std::string>>;

// Graphs with more directed edges than this shrink an adaptive sample.
constexpr uint64_t kAdaptiveEdgeThreshold = 20001;
constexpr uint64_t kAdaptiveBudget = 1500000;
constexpr uint64_t kAdaptiveFloor = 50;

// The keys in ascending byte order. Every order below derives from this one
// rather than from the map's hash order, so that a seed samples the same
// sources whichever back end built the map and on every platform.
std::vector<const std::string*> keys_in_byte_order(const Adjacency& adjacency) {
  std::vector<const std::string*> keys;
  keys.reserve(adjacency.size());
  for (const auto& entry : adjacency) keys.push_back(&entry.first);
  std::sort(keys.begin(), keys.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  return keys;
}

// The max_nodes keys of highest degree (equal degrees in byte order) with the
// edges among them; a kept key left without neighbours is dropped.
Adjacency prune_to_best_connected(const Adjacency& adjacency, uint64_t max_nodes) {
  std::vector<const std::string*> by_degree = keys_in_byte_order(adjacency);
  std::stable_sort(by_degree.begin(), by_degree.end(),
                   [&](const std::string* a, const std::string* b) {
                     return adjacency.at(*a).size() > adjacency.at(*b).size();
                   });
  by_degree.resize(max_nodes);

  std::unordered_set<std::string_view> kept;
  for (const std::string* id : by_degree) kept.insert(*id);
  Adjacency pruned;
  for (const std::string* id : by_degree) {
    std::unordered_set<std::string> neighbours;
    for (const std::string& neighbour : adjacency.at(*id)) {
      if (kept.contains(neighbour)) neighbours.insert(neighbour);
    }
    if (!neighbours.empty()) pruned.emplace(*id, std::move(neighbours));
  }
  return pruned;
}

struct NumberedGraph {
  std::vector<const std::string*> ids;
  std::vector<std::vector<size_t>> neighbours;
};

// Nodes numbered in byte order of their ids, each neighbour list in number
// order (so the floating-point sums run in one order too); neighbour ids
// that are not keys are dropped.
NumberedGraph number_nodes(const Adjacency& adjacency) {
  NumberedGraph graph;
  graph.ids = keys_in_byte_order(adjacency);
  std::unordered_map<std::string_view, size_t> number_of;
  number_of.reserve(graph.ids.size());
  for (size_t number = 0; number < graph.ids.size(); ++number) {
    number_of.emplace(*graph.ids[number], number);
  }
  graph.neighbours.reserve(graph.ids.size());
  for (const std::string* id : graph.ids) {
    std::vector<size_t>& list = graph.neighbours.emplace_back();
    for (const std::string& neighbour : adjacency.at(*id)) {
      if (auto found = number_of.find(neighbour); found != number_of.end()) {
        list.push_back(found->second);
      }
    }
    std::sort(list.begin(), list.end());
  }
  return graph;
}

// Adds to bc the dependencies of every node on `source` (one Brandes pass).
class BrandesAccumulator {
 public:
  explicit BrandesAccumulator(const NumberedGraph& graph)
      : graph_(graph),
        sigma_(graph.ids.size()),
        dist_(graph.ids.size()),
        delta_(graph.ids.size()),
        predecessors_(graph.ids.size()),
        bc_(graph.ids.size(), 0.0) {}

  void add_source(size_t source) {
    std::fill(sigma_.begin(), sigma_.end(), 0.0);
    std::fill(dist_.begin(), dist_.end(), -1);
    std::fill(delta_.begin(), delta_.end(), 0.0);
    for (auto& list : predecessors_) list.clear();
    sigma_[source] = 1.0;
    dist_[source] = 0;

    std::vector<size_t> stack;
    std::deque<size_t> queue{source};
    while (!queue.empty()) {
      const size_t v = queue.front();
      queue.pop_front();
      stack.push_back(v);
      for (const size_t w : graph_.neighbours[v]) {
        if (dist_[w] < 0) {
          dist_[w] = dist_[v] + 1;
          queue.push_back(w);
        }
        if (dist_[w] == dist_[v] + 1) {
          sigma_[w] += sigma_[v];
          predecessors_[w].push_back(v);
        }
      }
    }

    while (!stack.empty()) {
      const size_t w = stack.back();
      stack.pop_back();
      if (sigma_[w] > 0.0) {
        for (const size_t v : predecessors_[w]) {
          delta_[v] += (delta_[w] + 1.0) * (sigma_[v] / sigma_[w]);
        }
      }
      if (w != source) bc_[w] += delta_[w];
    }
  }

  const std::vector<double>& bc() const { return bc_; }

 private:
  const NumberedGraph& graph_;
  std::vector<double> sigma_;
  std::vector<int32_t> dist_;
  std::vector<double> delta_;
  std::vector<std::vector<size_t>> predecessors_;
  std::vector<double> bc_;
};

// bc scaled by 2 / k / ((n-2)(n-1)); not finite -> 0, else within [0, 1].
double normalised(double bc, uint64_t k, size_t n) {
  const double sources = k == 0 ? 1.0 : static_cast<double>(k);
  const uint64_t pairs = static_cast<uint64_t>(n - 2) * static_cast<uint64_t>(n - 1);
  const double divisor = pairs == 0 ? 1.0 : static_cast<double>(pairs);
  double x = bc * (1.0 / sources);
  x = x + x;
  x = x / divisor;
  if (!std::isfinite(x)) return 0.0;
  return std::clamp(x, 0.0, 1.0);
}

}  // namespace

uint64_t betweenness_sample_size(uint64_t n, uint64_t degree_sum, uint64_t sample_size,
                                 bool adaptive) {
  if (sample_size == 0) return n;
  if (adaptive && degree_sum > kAdaptiveEdgeThreshold) {
    const uint64_t undirected = degree_sum / 2;
    const uint64_t budget = undirected <= kAdaptiveBudget ? kAdaptiveBudget / undirected : 0;
    return std::min({budget + kAdaptiveFloor, sample_size, n});
  }
  return std::min(sample_size, n);
}

BetweennessScores betweenness_centrality(const Adjacency& adjacency, uint64_t sample_size,
                                         uint64_t seed, bool adaptive, uint64_t max_nodes) {
  Adjacency pruned;
  const bool prune = max_nodes > 0 && max_nodes < adjacency.size();
  if (prune) pruned = prune_to_best_connected(adjacency, max_nodes);
  const Adjacency& graph_map = prune ? pruned : adjacency;

  BetweennessScores scores;
  const size_t n = graph_map.size();
  if (n < 2) {
    for (const auto& entry : graph_map) scores.emplace(entry.first, 0.0);
    return scores;
  }

  uint64_t degree_sum = 0;
  for (const auto& entry : graph_map) degree_sum += entry.second.size();
  const uint64_t k = betweenness_sample_size(n, degree_sum, sample_size, adaptive);

  const NumberedGraph graph = number_nodes(graph_map);
  BrandesAccumulator accumulator(graph);
  if (k < n) {
    const std::vector<size_t> order = seeded_permutation(n, seed);
    for (size_t i = 0; i < k; ++i) accumulator.add_source(order[i]);
  } else {
    for (size_t source = 0; source < n; ++source) accumulator.add_source(source);
  }

  scores.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    scores.emplace(*graph.ids[i], normalised(accumulator.bc()[i], k, n));
  }
  return scores;
}

}  // namespace quorix

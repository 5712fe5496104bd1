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

// The max_nodes keys of highest degree with the edges among them; a kept
// key left without neighbours is dropped.
Adjacency prune_to_best_connected(const Adjacency& adjacency, uint64_t max_nodes) {
  std::vector<std::pair<const std::string*, size_t>> by_degree;
  by_degree.reserve(adjacency.size());
  for (const auto& [id, neighbours] : adjacency) by_degree.emplace_back(&id, neighbours.size());
  std::stable_sort(by_degree.begin(), by_degree.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  by_degree.resize(max_nodes);

  std::unordered_set<std::string_view> kept;
  for (const auto& [id, degree] : by_degree) kept.insert(*id);
  Adjacency pruned;
  for (const auto& [id, degree] : by_degree) {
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

// Nodes numbered in key order; neighbour ids that are not keys are dropped.
NumberedGraph number_nodes(const Adjacency& adjacency) {
  NumberedGraph graph;
  std::unordered_map<std::string_view, size_t> number_of;
  for (const auto& entry : adjacency) {
    number_of.emplace(entry.first, graph.ids.size());
    graph.ids.push_back(&entry.first);
  }
  graph.neighbours.reserve(graph.ids.size());
  for (const auto& [id, neighbour_ids] : adjacency) {
    std::vector<size_t>& list = graph.neighbours.emplace_back();
    for (const std::string& neighbour : neighbour_ids) {
      if (auto found = number_of.find(neighbour); found != number_of.end()) {
        list.push_back(found->second);
      }
    }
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

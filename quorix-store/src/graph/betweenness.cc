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

// A NodeGraph with each node's degree: the size of its neighbour set,
// neighbour ids that are not nodes included.
struct DegreedGraph {
  NodeGraph graph;
  std::vector<size_t> degrees;
};

DegreedGraph from_map(const Adjacency& adjacency) {
  DegreedGraph out;
  std::unordered_map<std::string_view, size_t> node_of;
  node_of.reserve(adjacency.size());
  for (const auto& [id, neighbours] : adjacency) {
    node_of.emplace(id, out.graph.ids.size());
    out.graph.ids.push_back(id);
    out.degrees.push_back(neighbours.size());
  }
  out.graph.neighbours.reserve(adjacency.size());
  for (const auto& [id, neighbours] : adjacency) {
    std::vector<size_t>& list = out.graph.neighbours.emplace_back();
    for (const std::string& neighbour : neighbours) {
      if (auto found = node_of.find(neighbour); found != node_of.end()) {
        list.push_back(found->second);
      }
    }
  }
  return out;
}

DegreedGraph with_degrees(NodeGraph graph) {
  DegreedGraph out{std::move(graph), {}};
  out.degrees.reserve(out.graph.neighbours.size());
  for (const auto& list : out.graph.neighbours) out.degrees.push_back(list.size());
  return out;
}

// The nodes in ascending byte order of their ids. Every order below derives
// from this one rather than from the order the caller's graph came in, so
// that a seed samples the same sources whichever back end built the graph
// and on every platform.
std::vector<size_t> nodes_in_byte_order(const NodeGraph& graph) {
  std::vector<size_t> nodes(graph.ids.size());
  for (size_t node = 0; node < nodes.size(); ++node) nodes[node] = node;
  std::sort(nodes.begin(), nodes.end(),
            [&](size_t a, size_t b) { return graph.ids[a] < graph.ids[b]; });
  return nodes;
}

// The max_nodes nodes of highest degree (equal degrees in byte order) with
// the edges among them; a kept node left without neighbours is dropped.
DegreedGraph prune_to_best_connected(const DegreedGraph& full, uint64_t max_nodes) {
  std::vector<size_t> by_degree = nodes_in_byte_order(full.graph);
  std::stable_sort(by_degree.begin(), by_degree.end(),
                   [&](size_t a, size_t b) { return full.degrees[a] > full.degrees[b]; });
  by_degree.resize(max_nodes);

  std::vector<bool> kept(full.graph.ids.size(), false);
  for (size_t node : by_degree) kept[node] = true;
  // Kept nodes with a kept neighbour are numbered first, then linked; a
  // kept neighbour that has none of its own still counts in the degree.
  std::vector<size_t> survivors;
  for (size_t node : by_degree) {
    for (size_t neighbour : full.graph.neighbours[node]) {
      if (kept[neighbour]) {
        survivors.push_back(node);
        break;
      }
    }
  }
  constexpr size_t kDropped = static_cast<size_t>(-1);
  std::vector<size_t> number_of(full.graph.ids.size(), kDropped);
  for (size_t i = 0; i < survivors.size(); ++i) number_of[survivors[i]] = i;
  DegreedGraph pruned;
  for (size_t node : survivors) {
    pruned.graph.ids.push_back(full.graph.ids[node]);
    std::vector<size_t>& list = pruned.graph.neighbours.emplace_back();
    size_t degree = 0;
    for (size_t neighbour : full.graph.neighbours[node]) {
      if (!kept[neighbour]) continue;
      ++degree;
      if (number_of[neighbour] != kDropped) list.push_back(number_of[neighbour]);
    }
    pruned.degrees.push_back(degree);
  }
  return pruned;
}

// Nodes renumbered in byte order of their ids, each neighbour list in
// number order (so the floating-point sums run in one order too).
NodeGraph number_nodes(const NodeGraph& source) {
  NodeGraph graph;
  const std::vector<size_t> order = nodes_in_byte_order(source);
  std::vector<size_t> number_of(order.size());
  for (size_t number = 0; number < order.size(); ++number) number_of[order[number]] = number;
  graph.ids.reserve(order.size());
  graph.neighbours.reserve(order.size());
  for (size_t node : order) {
    graph.ids.push_back(source.ids[node]);
    std::vector<size_t>& list = graph.neighbours.emplace_back();
    list.reserve(source.neighbours[node].size());
    for (size_t neighbour : source.neighbours[node]) list.push_back(number_of[neighbour]);
    std::sort(list.begin(), list.end());
  }
  return graph;
}

// Adds to bc the dependencies of every node on `source` (one Brandes pass).
class BrandesAccumulator {
 public:
  explicit BrandesAccumulator(const NodeGraph& graph)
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
  const NodeGraph& graph_;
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

namespace {

BetweennessScores betweenness_of(const DegreedGraph& full, uint64_t sample_size, uint64_t seed,
                                 bool adaptive, uint64_t max_nodes) {
  DegreedGraph pruned;
  const bool prune = max_nodes > 0 && max_nodes < full.graph.ids.size();
  if (prune) pruned = prune_to_best_connected(full, max_nodes);
  const DegreedGraph& kept = prune ? pruned : full;

  BetweennessScores scores;
  const size_t n = kept.graph.ids.size();
  if (n < 2) {
    for (std::string_view id : kept.graph.ids) scores.emplace(id, 0.0);
    return scores;
  }

  uint64_t degree_sum = 0;
  for (size_t degree : kept.degrees) degree_sum += degree;
  const uint64_t k = betweenness_sample_size(n, degree_sum, sample_size, adaptive);

  const NodeGraph graph = number_nodes(kept.graph);
  BrandesAccumulator accumulator(graph);
  if (k < n) {
    const std::vector<size_t> order = seeded_permutation(n, seed);
    for (size_t i = 0; i < k; ++i) accumulator.add_source(order[i]);
  } else {
    for (size_t source = 0; source < n; ++source) accumulator.add_source(source);
  }

  scores.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    scores.emplace(graph.ids[i], normalised(accumulator.bc()[i], k, n));
  }
  return scores;
}

}  // namespace

BetweennessScores betweenness_centrality(const Adjacency& adjacency, uint64_t sample_size,
                                         uint64_t seed, bool adaptive, uint64_t max_nodes) {
  return betweenness_of(from_map(adjacency), sample_size, seed, adaptive, max_nodes);
}

BetweennessScores betweenness_centrality(NodeGraph graph, uint64_t sample_size, uint64_t seed,
                                         bool adaptive, uint64_t max_nodes) {
  return betweenness_of(with_degrees(std::move(graph)), sample_size, seed, adaptive, max_nodes);
}

}  // namespace quorix

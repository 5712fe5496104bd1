// Brandes betweenness centrality over an undirected adjacency map (entity
// id -> neighbour ids; only keys are nodes, other neighbour ids are
// ignored). Knows nothing of the store.
//
// max_nodes > 0 keeps only the max_nodes best-connected keys (highest degree
// first, equal degrees in byte order of their ids), drops the edges to the
// others and then every kept key left without neighbours. The shortest-path
// accumulation runs from k sources: every node when sample_size is 0, else
// min(sample_size, n), and, when adaptive and the graph holds over 20001
// directed edges, at most 50 + 1500000 / (edges / 2). A sample is the head
// of the seeded permutation (seeded_shuffle.h) of the node numbers. Nodes
// are numbered in byte order of their ids, not in the map's hash order, so
// a seed picks the same sources, and the scores come out the same, for
// equal maps on every back end and platform. Scores are
// bc * 2 / k / ((n-2)(n-1)), kept within [0, 1]; a graph of fewer than two
// nodes scores 0 everywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorix {

using BetweennessScores = std::unordered_map<std::string, double>;

BetweennessScores betweenness_centrality(
    const std::unordered_map<std::string, std::unordered_set<std::string>>& adjacency,
    uint64_t sample_size, uint64_t seed, bool adaptive, uint64_t max_nodes);

// The same graph by node, for a caller that holds its ids numbered already:
// node i has the id ids[i] and the nodes neighbours[i] (each an index into
// ids). The ids are viewed, not copied, and must outlive the call; the
// scores do not depend on the nodes' order.
struct NodeGraph {
  std::vector<std::string_view> ids;
  std::vector<std::vector<size_t>> neighbours;
};
BetweennessScores betweenness_centrality(NodeGraph graph, uint64_t sample_size, uint64_t seed,
                                         bool adaptive, uint64_t max_nodes);

// The number of sources the accumulation uses for n nodes whose degrees sum
// to degree_sum.
uint64_t betweenness_sample_size(uint64_t n, uint64_t degree_sum, uint64_t sample_size,
                                 bool adaptive);

}  // namespace quorix

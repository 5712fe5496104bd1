// Rows of the causal graph queries, the same for every back end: the
// outgoing causal edges of an entity and the entries of a transitive
// closure, plus the two constants both back ends walk by.
#pragma once

#include <cstddef>
#include <string>

namespace quorix {

// The deepest level a transitive closure walks, whatever the caller asks.
inline constexpr size_t kMaxClosureDepth = 5;
// The confidence of an edge read from the causal adjacency index, which
// keeps no claim and so no confidence of its own.
inline constexpr double kCausalAdjConfidence = 0.65;

struct CausalEdge {
  std::string target_entity_id;
  std::string predicate_id;
  double confidence = 0.0;
  bool operator==(const CausalEdge&) const = default;
};

// An entity reached by a closure: the predicate composed along the path
// that reached it first, its hop count from the start and the product of
// the edge confidences on that path.
struct ClosureEntry {
  std::string target_entity_id;
  std::string composed_predicate;
  size_t depth = 0;
  double confidence = 0.0;
  bool operator==(const ClosureEntry&) const = default;
};

}  // namespace quorix

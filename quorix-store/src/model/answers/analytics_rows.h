// Result rows of the analytics queries, the same for every back end:
// per-entity predicate counts, contradictions between two predicates,
// entities missing expected predicates, and the store statistics.
// SourceCount, the per-source row, lives with the entity records.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/records/entity.h"

namespace quorix {

// Text (a predicate id, a source id, a type) -> number of claims or entities.
using CountMap = std::unordered_map<std::string, uint64_t>;

struct PredicateCount {
  std::string predicate_id;
  uint64_t count = 0;
  bool operator==(const PredicateCount&) const = default;
};

// A (subject, object) pair linked by claims of two predicates: the number
// of claims under each and the average of their confidences.
struct Contradiction {
  std::string subject_id;
  std::string object_id;
  uint64_t count_a = 0;
  uint64_t count_b = 0;
  double avg_conf_a = 0.0;
  double avg_conf_b = 0.0;
  bool operator==(const Contradiction&) const = default;
};

// An entity with some, but not all, of the expected predicates: the ones it
// lacks.
struct EntityGap {
  std::string entity_id;
  std::vector<std::string> missing_pred_ids;
  bool operator==(const EntityGap&) const = default;
};

struct StoreStats {
  uint64_t total_claims = 0;
  uint64_t entity_count = 0;
  CountMap entity_types;     // entity type -> entities
  CountMap predicate_types;  // predicate type -> claims
  CountMap source_types;     // provenance source type -> claims
  bool operator==(const StoreStats&) const = default;
};

}  // namespace quorix

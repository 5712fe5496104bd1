// The tail of gap analysis, alike on both back ends: turning what the
// claims showed of each entity into gap rows, and ordering and cutting them.
// Which entities are candidates, and how each back end finds what they have,
// stays with the back end.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/answers/analytics_rows.h"

namespace quorix {

// `found` maps an entity id to the expected predicates its claims showed
// (a set with `contains`); `expected` lists each expected predicate once.
// One row per entity that lacks any of them: the ones it lacks, in
// `expected`'s order. Rows come in `found`'s order.
template <typename FoundMap, typename Expected>
std::vector<EntityGap> gaps_of_found(const FoundMap& found, const Expected& expected) {
  std::vector<EntityGap> rows;
  for (const auto& [entity_id, has] : found) {
    std::vector<std::string> missing;
    for (const std::string& predicate : expected) {
      if (!has.contains(predicate)) missing.push_back(predicate);
    }
    if (!missing.empty()) rows.push_back({entity_id, std::move(missing)});
  }
  return rows;
}

// Most missing predicates first (a stable sort: ties keep their order), then
// at most `limit` rows (0: all of them).
void sort_and_limit_gaps(std::vector<EntityGap>& rows, uint64_t limit);

}  // namespace quorix

/*
 * Ranks gap rows by missing-predicate count, largest first with ties kept in order, then keeps at
 * most limit rows (all when limit is 0).
 */
#include "model/answers/entity_gaps.h"

#include <algorithm>

namespace quorix {

void sort_and_limit_gaps(std::vector<EntityGap>& rows, uint64_t limit) {
  std::stable_sort(rows.begin(), rows.end(), [](const EntityGap& a, const EntityGap& b) {
    return a.missing_pred_ids.size() > b.missing_pred_ids.size();
  });
  if (limit > 0 && rows.size() > limit) rows.resize(limit);
}

}  // namespace quorix

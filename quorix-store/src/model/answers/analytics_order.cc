/*
 * Sorts contradiction rows by their combined claim count, largest first, keeping tied rows in
 * order.
 */
#include "model/answers/analytics_order.h"

namespace quorix {

void sort_by_claim_total(std::vector<Contradiction>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Contradiction& x, const Contradiction& y) {
    return x.count_a + x.count_b > y.count_a + y.count_b;
  });
}

}  // namespace quorix

// The order in which both back ends return counted analytics rows: largest
// first, by a stable sort, so rows with equal keys keep the order in which
// the back end produced them (a hash map's order where the rows came from
// one, and then unspecified).
#pragma once

#include <algorithm>
#include <vector>

#include "model/answers/analytics_rows.h"

namespace quorix {

// PredicateCount and SourceCount rows: highest count first.
template <typename Row>
void sort_by_count(std::vector<Row>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.count > b.count; });
}

// Largest count_a + count_b first.
void sort_by_claim_total(std::vector<Contradiction>& rows);

}  // namespace quorix

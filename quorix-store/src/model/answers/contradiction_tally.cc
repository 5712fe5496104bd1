/*
 * Keeps running counts and confidence sums for both predicates per directed pair, in an ordered
 * map, so rows come out sorted by subject and then object.
 */
#include "model/answers/contradiction_tally.h"

namespace quorix {

void ContradictionTally::Totals::add(double confidence) {
  ++count;
  sum += confidence;
}

// Only asked of totals that counted a claim, so never 0 / 0.
double ContradictionTally::Totals::average() const { return sum / static_cast<double>(count); }

void ContradictionTally::add_a(std::string subject_id, std::string object_id, double confidence) {
  // operator[] creates the pair's entry on its first pred_a claim.
  totals_[{std::move(subject_id), std::move(object_id)}].first.add(confidence);
}

void ContradictionTally::add_b(const std::string& subject_id, const std::string& object_id,
                               double confidence) {
  // A pred_b claim for a pair that pred_a never named is dropped, not stored.
  const auto pair = totals_.find({subject_id, object_id});
  if (pair != totals_.end()) pair->second.second.add(confidence);
}

std::vector<Contradiction> ContradictionTally::rows() const {
  std::vector<Contradiction> rows;
  for (const auto& [ids, pair] : totals_) {
    const auto& [a, b] = pair;
    // Pairs seen only under pred_a give no row; since entries come only from add_a, a.count is at
    // least 1 here as well.
    if (b.count == 0) continue;
    rows.push_back({ids.first, ids.second, a.count, b.count, a.average(), b.average()});
  }
  return rows;
}

}  // namespace quorix

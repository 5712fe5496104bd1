// find_contradictions counted claim by claim, alike on both back ends (the
// LMDB back end counts this way when its counters cannot answer): the
// visible claims of pred_a tally their (subject, object) pairs, then those
// of pred_b add to the pairs that pred_a has and to no other. Pairs are
// directed: (x, y) and (y, x) never meet.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "model/answers/analytics_rows.h"

namespace quorix {

class ContradictionTally {
 public:
  void add_a(std::string subject_id, std::string object_id, double confidence);
  void add_b(const std::string& subject_id, const std::string& object_id, double confidence);

  // One row per pair with claims of both predicates: the count and average
  // confidence under each, in ascending (subject, object) order.
  std::vector<Contradiction> rows() const;

 private:
  struct Totals {
    uint64_t count = 0;
    double sum = 0.0;
    void add(double confidence);
    double average() const;
  };
  std::map<std::pair<std::string, std::string>, std::pair<Totals, Totals>> totals_;
};

}  // namespace quorix

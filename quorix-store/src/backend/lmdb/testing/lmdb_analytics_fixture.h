// Shared by the analytics tests: claims with a source and typed endpoints,
// written through the batch insert with or without bulk-load mode, so that
// the counters and summaries are exactly what a real store would hold.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "backend/lmdb/testing/lmdb_graph_fixture.h"

namespace quorix::testing_support {

inline Claim sourced(std::string id, std::string subject, std::string predicate, std::string object,
                     double confidence = 0.5, std::string source = "doi:1") {
  Claim claim =
      link(std::move(id), std::move(subject), std::move(predicate), std::move(object), confidence);
  claim.provenance.source_id = std::move(source);
  return claim;
}

// The claim with both endpoints recorded as `type`.
inline Claim typed(Claim claim, const std::string& type) {
  claim.subject.entity_type = type;
  claim.object.entity_type = type;
  return claim;
}

class AnalyticsTest : public GraphQueryTest {
 protected:
  // Written like claims loaded in bulk: no counters, no summaries.
  void insert_bulk_loaded(std::vector<Claim> claims) {
    backend_.bulk_load_mode = true;
    insert(std::move(claims));
    backend_.bulk_load_mode = false;
  }
  // A claim of no interest to the query whose tombstone makes the store
  // hide something.
  void tombstone_an_unrelated_claim() {
    insert({sourced("unrelated", "far", "binds", "away")});
    tombstone(backend_, "unrelated");
  }
};

template <typename Rows, typename Less>
Rows sorted_rows(Rows rows, Less less) {
  std::sort(rows.begin(), rows.end(), less);
  return rows;
}

}  // namespace quorix::testing_support

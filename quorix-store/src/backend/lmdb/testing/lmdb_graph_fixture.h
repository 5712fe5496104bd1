// Shared by the entity and graph query tests: claims linking two entities,
// written through the batch insert so that every index (entity_claims_idx,
// adjacency_idx, causal_adj) and the alias table are as a real store has them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/lmdb/testing/lmdb_claim_fixture.h"

namespace quorix::testing_support {

inline Claim link(std::string id, std::string subject, std::string predicate, std::string object,
                  double confidence = 0.9) {
  Claim claim = query_claim(std::move(id));
  claim.subject.id = std::move(subject);
  claim.predicate.id = std::move(predicate);
  claim.object.id = std::move(object);
  claim.confidence = confidence;
  return claim;
}

class GraphQueryTest : public ClaimQueryTest {
 protected:
  void insert(std::vector<Claim> claims) {
    const size_t count = claims.size();
    ASSERT_EQ(backend_.insert_claims_batch(std::move(claims)), count);
  }
};

}  // namespace quorix::testing_support

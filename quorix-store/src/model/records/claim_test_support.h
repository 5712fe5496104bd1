// Shared by tests that need plain claims: a small claim builder and the ids
// of a result list.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/records/claim.h"

namespace quorix::testing_support {

// A claim subject -predicate-> object with its own content id, from source
// "doi:1", stamped `timestamp`.
inline Claim test_claim(std::string id, std::string subject = "a",
                          std::string predicate = "activates", std::string object = "b",
                          int64_t timestamp = 0) {
  Claim claim;
  claim.claim_id = std::move(id);
  claim.content_id = "content:" + claim.claim_id;
  claim.subject.id = std::move(subject);
  claim.subject.entity_type = "gene";
  claim.predicate = {std::move(predicate), "causal"};
  claim.object.id = std::move(object);
  claim.object.entity_type = "gene";
  claim.confidence = 0.8;
  claim.provenance.source_type = "literature";
  claim.provenance.source_id = "doi:1";
  claim.timestamp = timestamp;
  return claim;
}

inline std::vector<std::string> claim_ids(const std::vector<Claim>& claims) {
  std::vector<std::string> ids;
  for (const Claim& claim : claims) ids.push_back(claim.claim_id);
  return ids;
}

}  // namespace quorix::testing_support

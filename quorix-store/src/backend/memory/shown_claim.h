// ShownClaim: a claim of the in-memory back end as a query shows it, without
// copying it: the claim where the claim log holds it, and the status it
// currently carries (a status change leaves the stored claim as it was).
// Valid until the next insert into the log, so only while the caller keeps
// writers out.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "model/records/claim.h"
#include "model/records/claim_status.h"

namespace quorix {

struct ShownClaim {
  const Claim* claim;
  ClaimStatus status;
};

using ShownClaims = std::vector<ShownClaim>;
// Rows of a breadth-first walk: a claim and the level it was met at.
using ShownClaimsAtDepth = std::vector<std::pair<ShownClaim, uint64_t>>;

}  // namespace quorix

// The words that name a claim status, one table for every parse of them:
// - the first kClaimStatusCount rows are the canonical names in index order:
//   what claim dicts show, and all that a claim's own status may say (matched
//   exactly, case-sensitive);
// - a status update names a status by any row's word, matched after full
//   lower-casing and without trimming;
// - update_claim_status_batch accepts only the rows marked batch_accepts, so
//   that it refuses a word before it writes anything.
#pragma once

#include <string_view>

#include "model/records/claim_status.h"

namespace quorix {

struct StatusWord {
  std::string_view word;
  ClaimStatus status;
  bool batch_accepts;
};

inline constexpr StatusWord kStatusWords[] = {
    {"active", ClaimStatus::Active, true},
    {"archived", ClaimStatus::Archived, true},
    {"tombstoned", ClaimStatus::Tombstoned, true},
    {"provenance_degraded", ClaimStatus::ProvenanceDegraded, true},
    {"verified", ClaimStatus::Verified, false},
    {"verification_failed", ClaimStatus::VerificationFailed, false},
    {"disputed", ClaimStatus::Disputed, false},
    {"retracted", ClaimStatus::Tombstoned, true},
    {"degraded", ClaimStatus::ProvenanceDegraded, true},
    {"failed", ClaimStatus::VerificationFailed, false},
};

// The row whose word equals `word` after full lower-casing, or null.
const StatusWord* find_status_word(std::string_view word);

}  // namespace quorix

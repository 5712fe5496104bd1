// ClaimStatus: seven statuses identified by their index, which is what is
// stored (a u32 in records, a single byte where a status is stored alone).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/base/expected.h"

namespace quorix {

enum class ClaimStatus : uint8_t {
  Active = 0,
  Archived = 1,
  Tombstoned = 2,
  ProvenanceDegraded = 3,
  Verified = 4,
  VerificationFailed = 5,
  Disputed = 6,
};

inline constexpr uint32_t kClaimStatusCount = 7;

// The canonical name, such as "provenance_degraded".
std::string_view claim_status_name(ClaimStatus status);

// The status with this index, or none for an index of 7 or more.
std::optional<ClaimStatus> claim_status_from_index(uint32_t index);

// Exact, case-sensitive match against the canonical names; anything else
// fails with "unknown ClaimStatus: <text>".
Expected<ClaimStatus, std::string> parse_claim_status(std::string_view text);

}  // namespace quorix

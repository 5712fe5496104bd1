/*
 * Maps claim statuses to and from their text names and numeric indexes.
 */
#include "model/claim_status.h"

#include <array>

namespace quorix {
namespace {

// Indexed by enumerator value, so the order of names must follow the ClaimStatus enumerators.
constexpr std::array<std::string_view, kClaimStatusCount> kNames = {
    "active", "archived", "tombstoned", "provenance_degraded",
    "verified", "verification_failed", "disputed",
};

}  // namespace

std::string_view claim_status_name(ClaimStatus status) {
  return kNames[static_cast<uint32_t>(status)];
}

std::optional<ClaimStatus> claim_status_from_index(uint32_t index) {
  // Rejects any index at or past kClaimStatusCount before the cast.
  if (index >= kClaimStatusCount) return std::nullopt;
  return static_cast<ClaimStatus>(index);
}

Expected<ClaimStatus, std::string> parse_claim_status(std::string_view text) {
  // An exact, case-sensitive scan, where the match position is the enumerator value.
  for (uint32_t i = 0; i < kClaimStatusCount; ++i) {
    if (kNames[i] == text) return static_cast<ClaimStatus>(i);
  }
  return unexpected("unknown ClaimStatus: " + std::string(text));
}

}  // namespace quorix

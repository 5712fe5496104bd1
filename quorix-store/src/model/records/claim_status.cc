/*
 * Maps a ClaimStatus to and from its index and its canonical word through kStatusWords, whose
 * entry i holds the word for index i.
 */
#include "model/records/claim_status.h"

#include "model/records/status_words.h"

namespace quorix {

std::string_view claim_status_name(ClaimStatus status) {
  return kStatusWords[static_cast<uint32_t>(status)].word;
}

std::optional<ClaimStatus> claim_status_from_index(uint32_t index) {
  if (index >= kClaimStatusCount) return std::nullopt;
  return static_cast<ClaimStatus>(index);
}

Expected<ClaimStatus, std::string> parse_claim_status(std::string_view text) {
  // Searches the seven words in order; only an exact byte match counts.
  for (uint32_t i = 0; i < kClaimStatusCount; ++i) {
    if (kStatusWords[i].word == text) return static_cast<ClaimStatus>(i);
  }
  return unexpected("unknown ClaimStatus: " + std::string(text));
}

}  // namespace quorix

#include "store/store_status_word.h"

#include <string>
#include <utility>

#include "model/normalize.h"
#include "model/nul_text.h"

namespace quorix {

StoreResult<ClaimStatus> parse_status_word(std::string_view word) {
  static constexpr std::pair<std::string_view, ClaimStatus> kWords[] = {
      {"active", ClaimStatus::Active},
      {"archived", ClaimStatus::Archived},
      {"retracted", ClaimStatus::Tombstoned},
      {"tombstoned", ClaimStatus::Tombstoned},
      {"degraded", ClaimStatus::ProvenanceDegraded},
      {"provenance_degraded", ClaimStatus::ProvenanceDegraded},
      {"verified", ClaimStatus::Verified},
      {"failed", ClaimStatus::VerificationFailed},
      {"verification_failed", ClaimStatus::VerificationFailed},
      {"disputed", ClaimStatus::Disputed},
  };
  const std::string lowered = lowercase_full(word);
  for (const auto& [name, status] : kWords) {
    if (lowered == name) return status;
  }
  return unexpected(StoreError{StoreErrorKind::ValidationError,
                               "Unknown claim status: " + escape_nul(word)});
}

}  // namespace quorix

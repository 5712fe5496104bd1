// Which stored claims a query shows, and with which status; and get_claim,
// which shows any stored claim.
#include <algorithm>

#include "backend/memory/memory_backend.h"

namespace quorix {

bool MemoryBackend::claim_visible(const Claim& claim) const {
  if (!include_retracted && tombstoned.contains(claim.claim_id)) return false;
  return namespace_filter.empty() ||
         std::find(namespace_filter.begin(), namespace_filter.end(), claim.namespace_) !=
             namespace_filter.end();
}

Claim MemoryBackend::current_copy(const Claim& stored) const {
  Claim copy = stored;
  if (const auto override = status_overrides.find(stored.claim_id);
      override != status_overrides.end()) {
    copy.status = override->second;
  }
  return copy;
}

std::vector<Claim> MemoryBackend::visible_claims(const ClaimLog::ClaimRefs& claims,
                                                 uint64_t limit) const {
  std::vector<Claim> shown;
  for (const Claim* claim : claims) {
    if (limit > 0 && shown.size() >= limit) break;
    if (claim_visible(*claim)) shown.push_back(current_copy(*claim));
  }
  return shown;
}

std::optional<Claim> MemoryBackend::get_claim(std::string_view claim_id) const {
  const Claim* stored = claim_log.get(claim_id);
  if (stored == nullptr) return std::nullopt;
  return current_copy(*stored);
}

}  // namespace quorix

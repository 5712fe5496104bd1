// Which stored claims a query shows, and with which status; and get_claim,
// which shows any stored claim.
#include <algorithm>

#include "backend/memory/memory_backend.h"

namespace quorix {

bool MemoryBackend::claim_visible(const Claim& claim) const {
  // The emptiness tests spare hashing the id in a store that never
  // retracted anything, the common case on the query path.
  if (!include_retracted && !tombstoned.empty() && tombstoned.contains(claim.claim_id)) {
    return false;
  }
  return namespace_filter.empty() ||
         std::find(namespace_filter.begin(), namespace_filter.end(), claim.namespace_) !=
             namespace_filter.end();
}

Claim MemoryBackend::current_copy(const Claim& stored) const {
  Claim copy = stored;
  apply_current_status(copy);
  return copy;
}

void MemoryBackend::apply_current_status(Claim& copy) const {
  if (status_overrides.empty()) return;
  if (const auto override = status_overrides.find(copy.claim_id);
      override != status_overrides.end()) {
    copy.status = override->second;
  }
}

std::vector<Claim> MemoryBackend::visible_claims(const ClaimLog::ClaimRefs& claims,
                                                 uint64_t limit) const {
  std::vector<Claim> shown;
  shown.reserve(limit > 0 ? std::min<uint64_t>(limit, claims.size()) : claims.size());
  for (const Claim* claim : claims) {
    if (limit > 0 && shown.size() >= limit) break;
    // Copied in place: a claim is large enough for an extra move to show.
    if (claim_visible(*claim)) apply_current_status(shown.emplace_back(*claim));
  }
  return shown;
}

std::optional<Claim> MemoryBackend::get_claim(std::string_view claim_id) const {
  const Claim* stored = claim_log.get(claim_id);
  if (stored == nullptr) return std::nullopt;
  return current_copy(*stored);
}

}  // namespace quorix

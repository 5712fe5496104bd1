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
  copy.status = current_status(copy);
}

// Differs from the LMDB back end on purpose: every status update overrides.
ClaimStatus MemoryBackend::current_status(const Claim& stored) const {
  if (status_overrides.empty()) return stored.status;
  const auto override = status_overrides.find(stored.claim_id);
  return override != status_overrides.end() ? override->second : stored.status;
}

ShownClaims MemoryBackend::shown_claims(const ClaimLog::ClaimRefs& claims, uint64_t limit) const {
  ShownClaims shown;
  shown.reserve(limit > 0 ? std::min<uint64_t>(limit, claims.size()) : claims.size());
  for (const Claim* claim : claims) {
    if (limit > 0 && shown.size() >= limit) break;
    if (claim_visible(*claim)) shown.push_back({claim, current_status(*claim)});
  }
  return shown;
}

std::vector<Claim> MemoryBackend::visible_claims(const ClaimLog::ClaimRefs& claims,
                                                 uint64_t limit) const {
  return copies_of(shown_claims(claims, limit));
}

std::vector<Claim> MemoryBackend::copies_of(const ShownClaims& shown) {
  std::vector<Claim> copies;
  copies.reserve(shown.size());
  // Copied in place: a claim is large enough for an extra move to show.
  for (const ShownClaim& claim : shown) copies.emplace_back(*claim.claim).status = claim.status;
  return copies;
}

std::optional<Claim> MemoryBackend::get_claim(std::string_view claim_id) const {
  const Claim* stored = claim_log.get(claim_id);
  if (stored == nullptr) return std::nullopt;
  return current_copy(*stored);
}

}  // namespace quorix

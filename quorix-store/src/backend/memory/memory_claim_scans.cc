// The claims of a time range, the most recent claims and the whole log page
// by page, each through the visibility rule with current statuses.
#include "backend/memory/memory_backend.h"

namespace quorix {

std::vector<Claim> MemoryBackend::claims_in_range(int64_t min_ts, int64_t max_ts) const {
  return copies_of(claims_in_range_shown(min_ts, max_ts));
}

ShownClaims MemoryBackend::claims_in_range_shown(int64_t min_ts, int64_t max_ts) const {
  return shown_claims(claim_log.claims_in_range(min_ts, max_ts));
}

// Differs from the LMDB back end's on purpose: newest timestamps, not seqs.
std::vector<Claim> MemoryBackend::most_recent_claims(uint64_t n) const {
  std::vector<Claim> recent;
  if (n == 0) return recent;
  // Filtering while walking, rather than over-fetching a guessed number of
  // candidates, keeps claims hidden by the namespace filter from using up
  // places that older visible claims should fill.
  claim_log.visit_newest_first([&](const Claim& claim) {
    if (claim_visible(claim)) recent.push_back(current_copy(claim));
    return recent.size() < n;
  });
  return recent;
}

std::vector<Claim> MemoryBackend::all_claims(uint64_t offset) const {
  return visible_entries(offset, 0);
}

std::vector<Claim> MemoryBackend::all_claims_limited(uint64_t offset, uint64_t limit) const {
  return visible_entries(offset, limit);
}

std::vector<Claim> MemoryBackend::visible_entries(uint64_t offset, uint64_t limit) const {
  std::vector<Claim> page;
  uint64_t to_skip = offset;
  for (const Claim& claim : claim_log.entries()) {
    if (limit > 0 && page.size() >= limit) break;
    if (!claim_visible(claim)) continue;
    if (to_skip > 0) {
      --to_skip;
      continue;
    }
    page.push_back(current_copy(claim));
  }
  return page;
}

}  // namespace quorix

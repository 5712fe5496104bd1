// Status changes, single and batch. Stored claims are never edited: a change
// lands in status_overrides and moves the id in or out of tombstoned.
//
// Only single changes move corroboration counts (the batch, which source
// retraction uses, leaves them alone). A claim retracted by a batch and then
// revived by a single change would therefore be counted twice; the revival
// stops at the number of claims that hold the content id, which is the most
// a count can truthfully be.

#include "backend/memory/memory_backend.h"

namespace quorix {
namespace {

void record_status(MemoryBackend& backend, const std::string& claim_id, ClaimStatus status) {
  if (status == ClaimStatus::Tombstoned) {
    backend.tombstoned.insert(claim_id);
  } else {
    backend.tombstoned.erase(claim_id);
  }
  backend.status_overrides.insert_or_assign(claim_id, status);
}

uint64_t claims_holding(const ClaimLog& log, const std::string& content_id) {
  const auto found = log.content_index().find(content_id);
  return found == log.content_index().end() ? 0 : found->second.size();
}

}  // namespace

StoreResult<bool> MemoryBackend::update_claim_status(const std::string& claim_id,
                                                     ClaimStatus status) {
  const Claim* stored = claim_log.get(claim_id);
  if (stored == nullptr) return false;
  const std::string& content_id = stored->content_id;
  const bool was_tombstoned = tombstoned.contains(claim_id);
  if (status == ClaimStatus::Tombstoned) {
    const auto count = corroboration_counts.find(content_id);
    if (!was_tombstoned && count != corroboration_counts.end() && count->second > 0) {
      --count->second;
    }
  } else if (was_tombstoned) {
    uint32_t& count = corroboration_counts[content_id];
    if (count < claims_holding(claim_log, content_id)) ++count;
  }
  record_status(*this, claim_id, status);
  return true;
}

uint64_t MemoryBackend::update_claim_status_batch(
    const std::vector<std::pair<std::string, ClaimStatus>>& updates) {
  uint64_t applied = 0;
  for (const auto& [claim_id, status] : updates) {
    if (!claim_log.contains(claim_id)) continue;
    record_status(*this, claim_id, status);
    ++applied;
  }
  return applied;
}

}  // namespace quorix

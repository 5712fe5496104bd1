// Status changes, single and batch. Stored claims are never edited: a change
// lands in status_overrides and moves the id in or out of tombstoned.
//
// Corroboration counts: a single retraction lowers its content's count and
// notes the claim in counted_retractions; a batch retraction (what source
// retraction uses) leaves the count alone. A revival, single or batch,
// raises the count only for a noted claim. So a retraction followed by a
// revival of the same claim leaves the count where it was, and a count never
// exceeds the claims holding its content id.
//
// With a log attached, each change is written to it before it is applied: a
// single change syncs its frame and reports a failed write as its error; a
// batch skips a pair whose frame fails (logged) and syncs once at the end.

#include "backend/memory/memory_backend.h"
#include "model/base/log.h"

namespace quorix {
namespace {

void record_status(MemoryBackend& backend, const std::string& claim_id,
                   const std::string& content_id, ClaimStatus status) {
  if (status == ClaimStatus::Tombstoned) {
    backend.tombstoned.insert(claim_id);
  } else {
    backend.tombstoned.erase(claim_id);
    if (backend.counted_retractions.erase(claim_id) > 0) {
      ++backend.corroboration_counts[content_id];
    }
  }
  backend.status_overrides.insert_or_assign(claim_id, status);
}

}  // namespace

StoreResult<bool> MemoryBackend::update_claim_status(const std::string& claim_id,
                                                     ClaimStatus status) {
  const Claim* stored = claim_log.get(claim_id);
  if (stored == nullptr) return false;
  if (wal) {
    if (auto logged = wal->append_status(claim_id, status); !logged) {
      log_error(kMemoryLogTarget, "WAL write failed for status update {}: {}", claim_id,
                logged.error().text);
      return unexpected(io_error_with_context("WAL write failed", logged.error().text));
    }
  }
  if (status == ClaimStatus::Tombstoned && !tombstoned.contains(claim_id)) {
    uint32_t* count = corroboration_counts.find(stored->content_id);
    if (count != nullptr && *count > 0) {
      --*count;
      counted_retractions.insert(claim_id);
    }
  }
  record_status(*this, claim_id, stored->content_id, status);
  return true;
}

uint64_t MemoryBackend::update_claim_status_batch(
    const std::vector<std::pair<std::string, ClaimStatus>>& updates) {
  uint64_t applied = 0;
  for (const auto& [claim_id, status] : updates) {
    const Claim* stored = claim_log.get(claim_id);
    if (stored == nullptr) continue;
    if (wal) {
      if (auto logged = wal->append(WalStatusUpdate{claim_id, status}); !logged) {
        log_error(kMemoryLogTarget, "WAL write failed for batch status update {}: {}", claim_id,
                  logged.error().text);
        continue;
      }
    }
    record_status(*this, claim_id, stored->content_id, status);
    ++applied;
  }
  if (wal) {
    if (auto synced = wal->sync(); !synced) {
      log_error(kMemoryLogTarget, "WAL sync failed after batch status update: {}",
                synced.error().text);
    }
  }
  return applied;
}

}  // namespace quorix

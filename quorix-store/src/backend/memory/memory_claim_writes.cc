// Storing claims: single and batch inserts, and what every stored claim
// adds besides its log entry (its corroboration count and alias links).
//
// With a log attached, a claim is stored only after its frame was written:
// a single insert syncs its frame before applying the claim, a batch writes
// every frame and syncs once at the end. Log failures are logged, never
// returned; the claim concerned is not stored.
#include <string>
#include <string_view>
#include <utility>

#include "backend/memory/memory_backend.h"
#include "claim_log/container_growth.h"
#include "model/aliases/alias_hook.h"
#include "model/base/log.h"

namespace quorix {

void MemoryBackend::apply_claim(Claim claim) {
  // Counted and linked before the log takes the claim over, so its ids need
  // no copies; none of these steps can fail, so the order is not seen.
  ++corroboration_counts[claim.content_id];
  apply_alias_claim(aliases, claim);
  claim_log.insert(std::move(claim));
}

bool MemoryBackend::insert_claim(Claim claim, uint64_t auto_checkpoint_every) {
  if (claim_log.contains(claim.claim_id)) return false;
  if (wal) {
    if (auto logged = wal->append_insert(claim); !logged) {
      log_error(kMemoryLogTarget, "WAL write failed for claim {}: {}", claim.claim_id,
                logged.error().text);
      return false;
    }
  }
  apply_claim(std::move(claim));
  checkpoint_if_due(auto_checkpoint_every, "Auto-checkpoint failed: {}");
  return true;
}

uint64_t MemoryBackend::insert_claims_batch(std::vector<Claim> claims,
                                            uint64_t auto_checkpoint_every) {
  uint64_t stored = 0;
  claim_log.reserve(claims.size());
  grow_for(corroboration_counts, corroboration_counts.size() + claims.size());
  for (Claim& claim : claims) {
    if (claim_log.contains(claim.claim_id)) continue;
    if (wal) {
      if (auto logged = wal->append(WalInsert{claim}); !logged) {
        log_error(kMemoryLogTarget, "WAL write failed for claim {}: {}", claim.claim_id,
                  logged.error().text);
        continue;
      }
    }
    apply_claim(std::move(claim));
    ++stored;
  }
  if (wal) {
    if (auto synced = wal->sync(); !synced) {
      log_error(kMemoryLogTarget, "WAL sync failed after batch insert: {}", synced.error().text);
    }
  }
  checkpoint_if_due(auto_checkpoint_every, "Auto-checkpoint failed after batch: {}");
  return stored;
}

void MemoryBackend::checkpoint_if_due(uint64_t auto_checkpoint_every,
                                      std::string_view failure_format) {
  if (auto_checkpoint_every == 0 || !wal || wal->entry_count() < auto_checkpoint_every) return;
  if (auto done = checkpoint(); !done) {
    log_warn(kMemoryLogTarget, failure_format, done.error().message());
  }
}

}  // namespace quorix

// Storing claims: single and batch inserts, and what every stored claim
// adds besides its log entry (its corroboration count and alias links).
#include <string>
#include <utility>

#include "backend/memory/memory_backend.h"

namespace quorix {

void MemoryBackend::apply_claim(Claim claim) {
  // The log takes the claim over; keep what is needed after that.
  std::string content_id = claim.content_id;
  std::string predicate_id = claim.predicate.id;
  std::string subject_id = claim.subject.id;
  std::string object_id = claim.object.id;
  claim_log.insert(std::move(claim));
  ++corroboration_counts[content_id];
  if (predicate_id == "same_as") {
    aliases.unite(subject_id, object_id);
  } else if (predicate_id == "not_same_as") {
    aliases.detach(subject_id);
  }
}

bool MemoryBackend::insert_claim(Claim claim, uint64_t /*auto_checkpoint_every*/) {
  if (claim_log.contains(claim.claim_id)) return false;
  apply_claim(std::move(claim));
  return true;
}

uint64_t MemoryBackend::insert_claims_batch(std::vector<Claim> claims,
                                            uint64_t /*auto_checkpoint_every*/) {
  uint64_t stored = 0;
  for (Claim& claim : claims) {
    if (claim_log.contains(claim.claim_id)) continue;
    apply_claim(std::move(claim));
    ++stored;
  }
  return stored;
}

}  // namespace quorix

// Claim writes. A read-only store refuses each of them before parsing or
// forwarding anything: inserts quietly (false, 0), status changes with
// ReadOnlyError. Inserts hand the in-memory back end the store's
// auto-checkpoint threshold; the LMDB back end takes none.
#include <string>
#include <utility>

#include "store/store.h"
#include "store/store_dispatch.h"
#include "store/store_status_word.h"

namespace quorix {
namespace {

// Leaves include_retracted off however the scope ends, so that a fault
// part-way through retract_source cannot leave retracted claims showing.
class ShowRetractedForScope {
 public:
  explicit ShowRetractedForScope(Store& store) : store_(store) {
    store_.set_include_retracted(true);
  }
  ~ShowRetractedForScope() { store_.set_include_retracted(false); }
  ShowRetractedForScope(const ShowRetractedForScope&) = delete;
  ShowRetractedForScope& operator=(const ShowRetractedForScope&) = delete;

 private:
  Store& store_;
};

}  // namespace

bool Store::insert_claim(Claim claim) {
  if (read_only_) return false;
  return with_backend(BackendArms{
      [&](MemoryBackend& memory) {
        return memory.insert_claim(std::move(claim), auto_checkpoint_every_);
      },
      [&](LmdbBackend& lmdb) { return lmdb.insert_claim(std::move(claim)); }});
}

uint64_t Store::insert_claims_batch(std::vector<Claim> claims) {
  if (read_only_) return 0;
  return with_backend(BackendArms{
      [&](MemoryBackend& memory) {
        return memory.insert_claims_batch(std::move(claims), auto_checkpoint_every_);
      },
      [&](LmdbBackend& lmdb) { return lmdb.insert_claims_batch(std::move(claims)); }});
}

StoreResult<bool> Store::retract_claim(std::string_view claim_id) {
  if (read_only_) return unexpected(StoreError::read_only());
  return with_backend([&](auto& backend) {
    return backend.update_claim_status(std::string(claim_id), ClaimStatus::Tombstoned);
  });
}

StoreResult<std::vector<std::string>> Store::retract_source(std::string_view source_id) {
  if (read_only_) return unexpected(StoreError::read_only());
  std::vector<Claim> claims;
  {
    ShowRetractedForScope show_retracted(*this);
    claims = claims_by_source_id(source_id);
  }
  std::vector<std::string> retracted;
  std::vector<ClaimStatusUpdate> updates;
  for (Claim& claim : claims) {
    if (claim.status == ClaimStatus::Tombstoned) continue;
    retracted.push_back(claim.claim_id);
    updates.emplace_back(std::move(claim.claim_id), ClaimStatus::Tombstoned);
  }
  if (updates.empty()) return retracted;
  if (auto updated = update_claim_status_batch(std::move(updates)); !updated) {
    return unexpected(std::move(updated).error());
  }
  return retracted;
}

StoreResult<bool> Store::update_claim_status(std::string_view claim_id, std::string_view status) {
  if (read_only_) return unexpected(StoreError::read_only());
  auto parsed = parse_status_word(status);
  if (!parsed) return unexpected(std::move(parsed).error());
  return with_backend(
      [&](auto& backend) { return backend.update_claim_status(std::string(claim_id), *parsed); });
}

StoreResult<uint64_t> Store::update_claim_status_batch(std::vector<ClaimStatusUpdate> updates) {
  if (read_only_) return unexpected(StoreError::read_only());
  // The in-memory batch cannot fail; its count becomes a success.
  return with_backend([&](auto& backend) -> StoreResult<uint64_t> {
    return backend.update_claim_status_batch(updates);
  });
}

}  // namespace quorix

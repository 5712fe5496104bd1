// Which stored claims a query shows, and with which status; and the shared
// fetch of claims by sequence number inside a caller's transaction.
#include <algorithm>

#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/lmdb_seq.h"
#include "model/stored_claim.h"

namespace quorix {

bool LmdbBackend::claim_visible(const std::string& claim_id, std::string_view namespace_) const {
  if (!include_retracted && !tombstoned.empty() && tombstoned.contains(claim_id)) return false;
  return namespace_filter.empty() ||
         std::find(namespace_filter.begin(), namespace_filter.end(), namespace_) !=
             namespace_filter.end();
}

void LmdbBackend::apply_tombstone_overlay(Claim& claim) const {
  if (!tombstoned.empty() && tombstoned.contains(claim.claim_id)) {
    claim.status = ClaimStatus::Tombstoned;
  }
}

bool LmdbBackend::show_if_visible(Claim& claim) const {
  if (!claim_visible(claim.claim_id, claim.namespace_)) return false;
  // With include_retracted off a visible claim is never tombstoned, so this
  // costs no second lookup.
  if (include_retracted) apply_tombstone_overlay(claim);
  return true;
}

std::optional<Claim> LmdbBackend::fetch_claim(const lmdb::Txn& txn, uint64_t seq) const {
  std::string_view value;
  if (txn.get(dbs.claims, SeqBytes(seq), value) != 0) return std::nullopt;
  auto claim = decode_stored_claim(value);
  if (!claim) return std::nullopt;
  return std::move(*claim);
}

std::vector<Claim> LmdbBackend::fetch_claims_by_seq(const lmdb::Txn& txn,
                                                    std::span<const uint64_t> seqs) const {
  std::vector<Claim> claims;
  claims.reserve(seqs.size());
  for (uint64_t seq : seqs) {
    if (auto claim = fetch_claim(txn, seq)) claims.push_back(std::move(*claim));
  }
  return claims;
}

std::vector<Claim> LmdbBackend::visible_claims_by_seq(const lmdb::Txn& txn,
                                                      std::span<const uint64_t> seqs) const {
  std::vector<Claim> claims;
  claims.reserve(seqs.size());
  for (uint64_t seq : seqs) {
    auto claim = fetch_claim(txn, seq);
    if (claim && show_if_visible(*claim)) claims.push_back(std::move(*claim));
  }
  return claims;
}

}  // namespace quorix

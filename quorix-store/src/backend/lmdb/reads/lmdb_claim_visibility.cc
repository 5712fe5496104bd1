// Which stored claims a query shows, and with which status; and the shared
// fetch of claims by sequence number inside a caller's transaction.
#include <algorithm>
#include <numeric>

#include "backend/lmdb/env/lmdb_cursor.h"
#include "backend/lmdb/layout/lmdb_seq.h"
#include "backend/lmdb/lmdb_backend.h"
#include "model/records/stored_claim.h"
#include "model/records/stored_claim_view.h"

namespace quorix {
namespace {

// The set holds std::string; a lookup by view builds one only when there are
// tombstones at all.
bool holds(const std::unordered_set<std::string>& ids, std::string_view id) {
  return !ids.empty() && ids.contains(std::string(id));
}

}  // namespace

bool LmdbBackend::claim_visible(std::string_view claim_id, std::string_view namespace_) const {
  if (!include_retracted && holds(tombstoned, claim_id)) return false;
  return namespace_filter.empty() ||
         std::find(namespace_filter.begin(), namespace_filter.end(), namespace_) !=
             namespace_filter.end();
}

void LmdbBackend::apply_tombstone_overlay(Claim& claim) const {
  if (holds(tombstoned, claim.claim_id)) claim.status = ClaimStatus::Tombstoned;
}

// Differs from the memory back end on purpose: only a tombstone overrides.
bool LmdbBackend::show_if_visible(Claim& claim) const {
  if (!claim_visible(claim.claim_id, claim.namespace_)) return false;
  // With include_retracted off a visible claim is never tombstoned, so this
  // costs no second lookup.
  if (include_retracted) apply_tombstone_overlay(claim);
  return true;
}

bool LmdbBackend::show_if_visible(ClaimView& claim) const {
  if (!claim_visible(claim.claim_id, claim.namespace_)) return false;
  if (include_retracted && holds(tombstoned, claim.claim_id)) claim.status = ClaimStatus::Tombstoned;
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

ClaimRecords LmdbBackend::visible_records_by_seq(
    const lmdb::Txn& txn, std::span<const uint64_t> seqs,
    const std::function<bool(const ClaimView&)>& keep) const {
  ClaimRecords records;
  auto cursor = lmdb::Cursor::open(txn, dbs.claims);
  if (!cursor) return records;
  // A cursor that moves forward finds the next seq on the page it stands on
  // without descending the tree again, so the seqs are read in ascending
  // order and the answer is put back in the order given.
  std::vector<size_t> by_seq(seqs.size());
  std::iota(by_seq.begin(), by_seq.end(), size_t{0});
  if (!std::is_sorted(seqs.begin(), seqs.end())) {
    std::stable_sort(by_seq.begin(), by_seq.end(),
                     [&](size_t a, size_t b) { return seqs[a] < seqs[b]; });
  }
  StoredClaimReader reader;
  std::vector<size_t> positions;
  records.reserve(seqs.size());
  positions.reserve(seqs.size());
  lmdb::Entry entry;
  for (size_t position : by_seq) {
    if (cursor->set_key(SeqBytes(seqs[position]), entry) != 0) continue;
    auto claim = reader.read(entry.value);
    if (!claim || (keep && !keep(*claim)) || !show_if_visible(*claim)) continue;
    records.append(*claim);
    positions.push_back(position);
  }
  if (!std::is_sorted(positions.begin(), positions.end())) records.order_by(positions);
  return records;
}

}  // namespace quorix

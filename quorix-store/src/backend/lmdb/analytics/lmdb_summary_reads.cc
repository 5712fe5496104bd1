// Claim summaries as the analytics read them: from claim_summaries, or
// built from the stored claim where no summary was written (claims written
// in bulk-load mode), and filtered by the visibility rule.
#include "backend/lmdb/layout/lmdb_seq.h"
#include "backend/lmdb/lmdb_backend.h"

namespace quorix {

std::optional<ClaimSummary> LmdbBackend::load_claim_summary(const lmdb::Txn& txn,
                                                            uint64_t seq) const {
  std::string_view value;
  if (txn.get(dbs.claim_summaries, SeqBytes(seq), value) == 0) {
    if (auto summary = decode_claim_summary(value)) return std::move(*summary);
  }
  auto claim = fetch_claim(txn, seq);
  if (!claim) return std::nullopt;
  return ClaimSummary::from_claim(*claim);
}

std::vector<ClaimSummary> LmdbBackend::visible_summaries_by_seq(
    const lmdb::Txn& txn, std::span<const uint64_t> seqs) const {
  std::vector<ClaimSummary> summaries;
  summaries.reserve(seqs.size());
  for (uint64_t seq : seqs) {
    auto summary = load_claim_summary(txn, seq);
    if (summary && claim_visible(summary->claim_id, summary->namespace_)) {
      summaries.push_back(std::move(*summary));
    }
  }
  return summaries;
}

}  // namespace quorix

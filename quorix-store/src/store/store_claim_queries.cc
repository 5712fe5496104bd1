// Claim queries: forwards to the back end. The three claims-by-key queries
// share the back end's one index lookup, each with its own index.
#include <string>

#include "store/store.h"

namespace quorix {

std::optional<Claim> Store::get_claim(std::string_view claim_id) const {
  return lmdb().get_claim(claim_id);
}

std::vector<Claim> Store::all_claims(uint64_t offset, uint64_t limit) const {
  return lmdb().all_claims(offset, limit);
}

std::vector<Claim> Store::claims_in_range(int64_t min_ts, int64_t max_ts) const {
  return lmdb().claims_in_range(min_ts, max_ts);
}

std::vector<Claim> Store::most_recent_claims(uint64_t n) const {
  return lmdb().most_recent_claims(n);
}

std::vector<Claim> Store::claims_by_content_id(std::string_view content_id) const {
  return lmdb().claims_by_index_key(lmdb().dbs.content_id_idx, content_id);
}

std::vector<Claim> Store::claims_by_source_id(std::string_view source_id) const {
  return lmdb().claims_by_index_key(lmdb().dbs.source_idx, source_id);
}

std::vector<Claim> Store::claims_by_predicate_id(std::string_view predicate_id) const {
  return lmdb().claims_by_index_key(lmdb().dbs.predicate_idx, predicate_id);
}

bool Store::claim_exists(std::string_view claim_id) const {
  return lmdb().claim_exists(std::string(claim_id));
}

uint64_t Store::count_claims() const { return lmdb().count_claims(); }

uint32_t Store::corroboration_count(std::string_view content_id) const {
  return lmdb().corroboration_count(content_id);
}

std::vector<std::string> Store::get_claim_provenance_chain(std::string_view claim_id) const {
  return lmdb().get_claim_provenance_chain(claim_id);
}

}  // namespace quorix

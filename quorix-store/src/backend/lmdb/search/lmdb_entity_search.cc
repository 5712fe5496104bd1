// Entity search: the query is lower-cased and tokenised, the candidates are
// ranked (lmdb_entity_ranking.h) in one read snapshot, and the first top_k
// become views. A top candidate whose record is gone yields no view and is
// not replaced by a lower-ranked one.
#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/search/lmdb_entity_ranking.h"
#include "model/text/normalize.h"
#include "model/text/tokenizer.h"

namespace quorix {

std::optional<EntityView> LmdbBackend::entity_view(const lmdb::Txn& txn,
                                                   std::string_view entity_id) const {
  return entity_view_min_claims(txn, entity_id, 0);
}

std::vector<EntityView> LmdbBackend::search_entities(std::string_view query, uint64_t top_k) const {
  // A repeated query token is kept: each occurrence scores again.
  const std::vector<std::string> terms = tokenize(lowercase_full(query));
  if (terms.empty() || top_k == 0) return {};
  auto txn = require_env().begin_read();
  if (!txn) return {};
  std::vector<EntityView> views;
  for (const ScoredEntity& best : rank_entities(*txn, dbs.text_idx, dbs.entities, terms, top_k)) {
    if (auto view = entity_view(*txn, best.entity_id)) views.push_back(std::move(*view));
  }
  return views;
}

}  // namespace quorix

/*
 * Reads one entity's record and its claim count within a caller's transaction, turning any failure
 * into none or 0.
 */
#include "backend/lmdb/reads/lmdb_entity_lookup.h"

#include "backend/lmdb/layout/lmdb_dup_collect.h"

namespace quorix {

std::optional<EntityData> read_entity_record(const lmdb::Txn& txn, lmdb::Dbi entities,
                                             std::string_view entity_id) {
  std::string_view value;
  if (txn.get(entities, entity_id, value) != 0) return std::nullopt;
  auto record = decode_entity_data(value);
  if (!record) return std::nullopt;
  return std::move(*record);
}

uint64_t entity_claim_count(const lmdb::Txn& txn, lmdb::Dbi entity_claims_idx,
                            std::string_view entity_id) {
  // Counts by collecting every seq under the id, so the cost grows with the entity's claims.
  return collect_dup_seqs(txn, entity_claims_idx, entity_id).size();
}

}  // namespace quorix

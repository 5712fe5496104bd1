// Entity operations: the writes behind the read-only guard, the reads as
// plain forwards. upsert_entity and update_display_name refuse quietly on a
// read-only store (nothing, false); the batch upsert refuses with
// ReadOnlyError, since its caller already handles a failure.
#include "store/store.h"

namespace quorix {

void Store::upsert_entity(std::string_view entity_id, std::string_view entity_type,
                          std::string_view display_name,
                          const std::optional<TextMap>& external_ids, int64_t timestamp) {
  if (read_only_) return;
  lmdb().upsert_entity(entity_id, entity_type, display_name, external_ids, timestamp);
}

StoreResult<void> Store::upsert_entities_batch(std::span<const BulkEntity> entities,
                                               int64_t timestamp) {
  if (read_only_) return unexpected(StoreError::read_only());
  return lmdb().upsert_entities_batch(entities, timestamp);
}

bool Store::update_display_name(std::string_view entity_id, std::string_view new_display) {
  if (read_only_) return false;
  return lmdb().update_display_name(entity_id, new_display);
}

std::optional<EntityView> Store::get_entity(std::string_view entity_id) const {
  return lmdb().get_entity(entity_id);
}

std::vector<EntityView> Store::list_entities(const std::optional<std::string>& entity_type,
                                             uint64_t min_claims, uint64_t offset,
                                             uint64_t limit) const {
  return lmdb().list_entities(entity_type, min_claims, offset, limit);
}

uint64_t Store::count_entities(const std::optional<std::string>& entity_type,
                               uint64_t min_claims) const {
  return lmdb().count_entities(entity_type, min_claims);
}

EntityTypesAndNames Store::get_entities_batch(std::span<const std::string> entity_ids) const {
  return lmdb().get_entities_batch(entity_ids);
}

std::vector<EntityView> Store::search_entities(std::string_view query, uint64_t top_k) const {
  return lmdb().search_entities(query, top_k);
}

}  // namespace quorix

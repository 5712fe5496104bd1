// Entity operations: the writes behind the read-only guard, the reads as
// forwards. upsert_entity and update_display_name refuse quietly on a
// read-only store (nothing, false); the batch upsert refuses with
// ReadOnlyError, since its caller already handles a failure. In memory the
// writes, the listing pages and the search go through the entity index.
#include "store/store.h"
#include "store/store_dispatch.h"

namespace quorix {

// The method returns nothing, so a read-only store drops the write without telling the caller.
void Store::upsert_entity(std::string_view entity_id, std::string_view entity_type,
                          std::string_view display_name,
                          const std::optional<TextMap>& external_ids, int64_t timestamp) {
  if (read_only_) return;
  with_backend(BackendArms{
      [&](MemoryBackend& memory) {
        memory.entity_index.upsert_entity(entity_id, entity_type, display_name, external_ids,
                                          timestamp);
      },
      [&](LmdbBackend& lmdb) {
        lmdb.upsert_entity(entity_id, entity_type, display_name, external_ids, timestamp);
      }});
}

// In memory, each entity is upserted in turn with the one shared timestamp and the arm returns
// success. A failure can come only from the LMDB batch, whose result is returned as is.
StoreResult<void> Store::upsert_entities_batch(std::span<const BulkEntity> entities,
                                               int64_t timestamp) {
  if (read_only_) return unexpected(StoreError::read_only());
  return with_backend(BackendArms{
      [&](MemoryBackend& memory) -> StoreResult<void> {
        // In memory, an empty span writes nothing and still succeeds.
        for (const BulkEntity& entity : entities) {
          memory.entity_index.upsert_entity(entity.entity_id, entity.entity_type,
                                            entity.display_name, entity.external_ids, timestamp);
        }
        return {};
      },
      [&](LmdbBackend& lmdb) { return lmdb.upsert_entities_batch(entities, timestamp); }});
}

// The method returns false both on a read-only store and when the back end reports false, as for
// an unknown id, so the caller cannot tell these cases apart.
bool Store::update_display_name(std::string_view entity_id, std::string_view new_display) {
  if (read_only_) return false;
  return with_backend(BackendArms{
      [&](MemoryBackend& memory) {
        return memory.entity_index.update_display_name(entity_id, new_display);
      },
      [&](LmdbBackend& lmdb) { return lmdb.update_display_name(entity_id, new_display); }});
}

std::optional<EntityView> Store::get_entity(std::string_view entity_id) const {
  // Both back ends answer alike, so one generic lambda is enough.
  return with_backend([&](const auto& backend) { return backend.get_entity(entity_id); });
}

std::vector<EntityView> Store::list_entities(const std::optional<std::string>& entity_type,
                                             uint64_t min_claims, uint64_t offset,
                                             uint64_t limit) const {
  // In memory, a limit of 0 selects the unlimited listing; any other limit goes to
  // list_entities_limited. LMDB receives the 0 as is.
  return with_backend(BackendArms{
      [&](const MemoryBackend& memory) {
        return limit == 0
                   ? memory.list_entities(entity_type, min_claims, offset)
                   : memory.list_entities_limited(entity_type, min_claims, offset, limit);
      },
      [&](const LmdbBackend& lmdb) {
        return lmdb.list_entities(entity_type, min_claims, offset, limit);
      }});
}

uint64_t Store::count_entities(const std::optional<std::string>& entity_type,
                               uint64_t min_claims) const {
  // Both back ends take the optional type and min_claims unchanged.
  return with_backend(
      [&](const auto& backend) { return backend.count_entities(entity_type, min_claims); });
}

EntityTypesAndNames Store::get_entities_batch(std::span<const std::string> entity_ids) const {
  // Both back ends receive the span of ids unchanged.
  return with_backend([&](const auto& backend) { return backend.get_entities_batch(entity_ids); });
}

std::vector<EntityView> Store::search_entities(std::string_view query, uint64_t top_k) const {
  // In memory, the entity index returns hits that search_entity_views then turns into views. LMDB
  // returns views directly.
  return with_backend(BackendArms{
      [&](const MemoryBackend& memory) {
        return memory.search_entity_views(memory.entity_index.search_entities(query, top_k));
      },
      [&](const LmdbBackend& lmdb) { return lmdb.search_entities(query, top_k); }});
}

}  // namespace quorix

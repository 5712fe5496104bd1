// Entity reads of the in-memory back end: records from the entity index,
// claim counts from the claim log. A claim count is the length of the id's
// entity list in the log, so every stored claim naming the entity counts
// whatever its status, namespace or the visibility switches.
#include <algorithm>

#include "backend/memory/memory_backend.h"

namespace quorix {

uint64_t MemoryBackend::entity_claim_count(std::string_view entity_id) const {
  return claim_log.entity_claim_count(entity_id);
}

std::optional<EntityView> MemoryBackend::get_entity(std::string_view entity_id) const {
  return entity_index.view(entity_id, entity_claim_count(entity_id));
}

EntityTypesAndNames MemoryBackend::get_entities_batch(
    std::span<const std::string> entity_ids) const {
  EntityTypesAndNames found;
  found.reserve(entity_ids.size());
  for (const std::string& entity_id : entity_ids) {
    if (const EntityData* entity = entity_index.find(entity_id)) {
      found.try_emplace(entity_id, entity->entity_type, entity->display_name);
    }
  }
  return found;
}

uint64_t MemoryBackend::count_entities(const std::optional<std::string>& entity_type,
                                       uint64_t min_claims) const {
  if (min_claims == 0) {
    if (!entity_type) return entity_index.entities().size();
    const auto ids = entity_index.type_index().find(*entity_type);
    return ids == entity_index.type_index().end() ? 0 : ids->second.size();
  }
  const EntityIndex::RecordRefs records = entity_index.entities_by_type(entity_type);
  return static_cast<uint64_t>(
      std::count_if(records.begin(), records.end(),
                    [&](const EntityData* e) { return entity_claim_count(e->id) >= min_claims; }));
}

std::vector<EntityView> MemoryBackend::list_entities(const std::optional<std::string>& entity_type,
                                                     uint64_t min_claims, uint64_t offset) const {
  return list_entities_limited(entity_type, min_claims, offset, 0);
}

std::vector<EntityView> MemoryBackend::list_entities_limited(
    const std::optional<std::string>& entity_type, uint64_t min_claims, uint64_t offset,
    uint64_t limit) const {
  std::vector<EntityView> page;
  uint64_t skipped = 0;
  for (const EntityData* entity : entity_index.entities_by_type(entity_type)) {
    if (limit > 0 && page.size() >= limit) break;
    const uint64_t claims = entity_claim_count(entity->id);
    if (claims < min_claims) continue;
    // The offset counts only entities with enough claims.
    if (skipped < offset) {
      ++skipped;
      continue;
    }
    page.push_back(EntityView::from_entity(*entity, claims));
  }
  return page;
}

std::vector<EntityView> MemoryBackend::search_entity_views(
    const EntityIndex::RecordRefs& ranked) const {
  std::vector<EntityView> views;
  views.reserve(ranked.size());
  for (const EntityData* entity : ranked) {
    views.push_back(EntityView::from_entity(*entity, entity_claim_count(entity->id)));
  }
  return views;
}

}  // namespace quorix

// Entity writes and record lookups of the in-memory entity index.
#include "claim_log/memory_entity_index.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "model/text/tokenizer.h"

namespace quorix {

// `posted` collects tokens across all texts of one call, so a token found in both name and id is
// appended once. For example, the id "kinase-7" used as its own name posts "kinase" once.
void EntityIndex::post_tokens(std::string_view entity_id,
                              std::initializer_list<std::string_view> texts, bool unless_posted) {
  std::unordered_set<std::string> posted;
  for (std::string_view text : texts) {
    for (std::string& token : tokenize_lowercase(text)) {
      // The set keeps its own copy, so the token can still be moved into the map below.
      if (!posted.insert(token).second) continue;
      auto list = text_index_.find(token);
      if (list == text_index_.end()) {
        // A freshly created list cannot hold the id, so the membership search is skipped.
        list = text_index_.try_emplace(std::move(token)).first;
      } else if (unless_posted && std::find(list->second.begin(), list->second.end(),
                                            entity_id) != list->second.end()) {
        continue;
      }
      list->second.emplace_back(entity_id);
    }
  }
}

void EntityIndex::upsert_entity(std::string_view entity_id, std::string_view entity_type,
                                std::string_view display_name,
                                const std::optional<TextMap>& external_ids, int64_t timestamp) {
  // For a known id only external ids merge, key by key with later values winning. No tokens are
  // posted and the type list is untouched.
  if (auto stored = entities_.find(entity_id); stored != entities_.end()) {
    if (external_ids) {
      for (const auto& [key, value] : *external_ids) {
        stored->second.external_ids.insert_or_assign(key, value);
      }
    }
    return;
  }
  // The fallback name is also what gets stored, so a nameless entity's display_name equals its id.
  const std::string_view name = display_name.empty() ? entity_id : display_name;
  post_tokens(entity_id, {name, entity_id}, /*unless_posted=*/false);
  auto type_list = type_index_.find(entity_type);
  if (type_list == type_index_.end()) {
    type_list = type_index_.try_emplace(std::string(entity_type)).first;
  }
  // Appended once per created entity, which gives entities_by_type its creation order.
  type_list->second.emplace_back(entity_id);
  entities_.try_emplace(std::string(entity_id),
                        EntityData{
                            .id = std::string(entity_id),
                            .entity_type = std::string(entity_type),
                            .display_name = std::string(name),
                            .external_ids = external_ids.value_or(TextMap{}),
                            .created_at = timestamp,
                        });
}

bool EntityIndex::update_display_name(std::string_view entity_id, std::string_view new_display) {
  const auto stored = entities_.find(entity_id);
  if (stored == entities_.end()) return false;
  // The name is replaced before posting, and the old tokens are never removed. An empty new name
  // posts nothing.
  stored->second.display_name = std::string(new_display);
  post_tokens(entity_id, {new_display}, /*unless_posted=*/true);
  return true;
}

const EntityData* EntityIndex::find(std::string_view entity_id) const {
  const auto stored = entities_.find(entity_id);
  return stored == entities_.end() ? nullptr : &stored->second;
}

std::optional<EntityView> EntityIndex::view(std::string_view entity_id,
                                            uint64_t claim_count) const {
  const EntityData* entity = find(entity_id);
  if (entity == nullptr) return std::nullopt;
  return EntityView::from_entity(*entity, claim_count);
}

EntityIndex::RecordRefs EntityIndex::entities_by_type(
    const std::optional<std::string>& entity_type) const {
  RecordRefs records;
  if (!entity_type) {
    records.reserve(entities_.size());
    // Map iteration order, so callers must not rely on the order of this listing.
    for (const auto& [id, entity] : entities_) records.push_back(&entity);
    return records;
  }
  const auto ids = type_index_.find(*entity_type);
  if (ids == type_index_.end()) return records;
  records.reserve(ids->second.size());
  for (const std::string& id : ids->second) {
    // Each listed id is resolved through entities_, and an id with no record is skipped.
    if (const EntityData* entity = find(id)) records.push_back(entity);
  }
  return records;
}

}  // namespace quorix

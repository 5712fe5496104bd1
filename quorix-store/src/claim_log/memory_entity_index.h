// EntityIndex: the entity store of the in-memory back end. Three hash maps,
// in this stored order:
//
// - entities: entity id -> its record (owned here).
// - type_index: entity type -> ids created with that type, creation order.
// - text_index: lower-cased search token -> ids carrying it.
//
// Ids are used exactly as given: no normalisation, no alias resolution, no
// length limit. Nothing is ever removed; of a record only display_name
// (update_display_name) and external_ids (a repeated upsert) change. A new
// entity is posted once per distinct token of its name and id; a rename
// posts those tokens of the new name whose list does not name the id yet, so
// a list names an id at most once however often the entity is renamed, and
// search counts no posting twice.
//
// No operation fails and there is no lock: writers need exclusive access,
// readers only read. Record pointers handed out stay valid until the next
// write. Orders that follow a map (the untyped listing, equal search scores)
// are unspecified.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "claim_log/claim_log.h"
#include "model/records/entity.h"

namespace quorix {

class EntityIndex {
 public:
  using Records = std::unordered_map<std::string, EntityData, TextKeyHash, std::equal_to<>>;
  using IdLists =
      std::unordered_map<std::string, std::vector<std::string>, TextKeyHash, std::equal_to<>>;
  using RecordRefs = std::vector<const EntityData*>;

  // ---- Writing (memory_entity_index.cc) ----

  // Creates the entity (named by its id when display_name is empty, stamped
  // `timestamp`) and indexes it. A known id only has the given external_ids
  // merged in, each value replacing the stored one of its key; type, name
  // and timestamp are then ignored.
  void upsert_entity(std::string_view entity_id, std::string_view entity_type,
                     std::string_view display_name, const std::optional<TextMap>& external_ids,
                     int64_t timestamp);
  // Stores new_display as given (empty stays empty) and posts its tokens;
  // the old name's tokens keep finding the entity. False for an unknown id.
  bool update_display_name(std::string_view entity_id, std::string_view new_display);

  // ---- Reading (memory_entity_index.cc) ----

  const EntityData* find(std::string_view entity_id) const;
  // The record as a view carrying `claim_count`; none for an unknown id.
  std::optional<EntityView> view(std::string_view entity_id, uint64_t claim_count) const;
  // With a type, its records in creation order (none for an unknown type);
  // without, every record in map order.
  RecordRefs entities_by_type(const std::optional<std::string>& entity_type) const;

  // ---- Search (memory_entity_search.cc) ----

  // At most top_k records ranked by BM25 over the postings, best first;
  // equal scores in no fixed order. Every statistic is taken from the whole
  // index on each call: N is the number of entities, a document's length is
  // its number of postings, avgdl is all postings over N. A query without
  // tokens, an empty index or top_k 0 gives an empty list.
  RecordRefs search_entities(std::string_view query, uint64_t top_k) const;

  // ---- The fields, read-only, in their stored order ----

  const Records& entities() const { return entities_; }
  const IdLists& type_index() const { return type_index_; }
  const IdLists& text_index() const { return text_index_; }

 private:
  // Appends entity_id to the list of each distinct token of `texts`; with
  // `unless_posted`, only to lists that do not hold it yet (a new entity's
  // id cannot be in any list, so creation skips that search).
  void post_tokens(std::string_view entity_id, std::initializer_list<std::string_view> texts,
                   bool unless_posted);

  Records entities_;
  IdLists type_index_;
  IdLists text_index_;
};

}  // namespace quorix

// Appending and indexing claims, and the lookups by key.
#include "claim_log/claim_log.h"

#include <algorithm>

#include "claim_log/container_growth.h"

namespace quorix {
namespace {

// The list under `key`, created empty on first use.
ClaimLog::Positions& list_for(ClaimLog::PositionIndex& index, std::string_view key) {
  auto found = index.find(key);
  // Found through the string_view first, so a std::string key is built only when the key is new.
  if (found == index.end()) found = index.emplace(std::string(key), ClaimLog::Positions{}).first;
  return found->second;
}

}  // namespace

ClaimLog::EntityNumber ClaimLog::intern(std::string_view entity_id) {
  // The number offered is entity_ids_.size(), the next free one; a known id keeps its own. Ids a,
  // b, a get 0, 1, 0.
  const auto [entity, added] =
      entity_table_.find_or_insert(entity_id, entity_ids_.size(), entity_key());
  // Grows the three per-entity vectors only for a new id, so all stay as long as entity_ids_ and
  // one number indexes each.
  if (added) {
    entity_ids_.emplace_back(entity_id);
    entity_positions_.emplace_back();
    neighbours_.emplace_back();
  }
  return static_cast<EntityNumber>(entity);
}

std::optional<ClaimLog::EntityNumber> ClaimLog::entity_number(std::string_view entity_id) const {
  const uint64_t* entity = entity_table_.find(entity_id, entity_key());
  if (entity == nullptr) return std::nullopt;
  return static_cast<EntityNumber>(*entity);
}

const uint64_t* ClaimLog::position_of(std::string_view claim_id) const {
  return id_table_.find(claim_id, claim_id_key());
}

void ClaimLog::add_content(std::string_view content_id, uint64_t position) {
  // One link per entry, pushed as a chain end, so next_in_content_ stays as long as entries_; this
  // relies on position being the index this push creates.
  next_in_content_.push_back(kChainEnd);
  const auto [content, added] =
      content_table_.find_or_insert(content_id, content_chains_.size(), content_key());
  if (added) {
    content_chains_.push_back({position, position});
    return;
  }
  ContentChain& chain = content_chains_[content];
  // Links the old tail to the new position. Content x at positions 0 and 3: chain {0, 3},
  // next_in_content_[0] = 3, next_in_content_[3] = kChainEnd.
  next_in_content_[chain.last] = position;
  chain.last = position;
}

ClaimLog::Positions ClaimLog::content_positions(uint64_t content) const {
  Positions positions;
  for (uint64_t at = content_chains_[content].first; at != kChainEnd; at = next_in_content_[at]) {
    positions.push_back(at);
  }
  return positions;
}

void ClaimLog::add_neighbour(EntityNumber entity, EntityNumber neighbour) {
  NumberSet& set = neighbours_[entity];
  // adjacency_size_ counts entities with a neighbour, so only the first neighbour of an entity
  // raises it.
  if (set.empty()) ++adjacency_size_;
  set.insert(neighbour);
}

void ClaimLog::insert(Claim claim) {
  // Stored first, so the tables below can key the claim by its own ids.
  const uint64_t position = entries_.size();
  const Claim& stored = entries_.emplace_back(std::move(claim));
  id_table_.assign(stored.claim_id, position, claim_id_key());
  add_content(stored.content_id, position);
  const EntityNumber subject = intern(stored.subject.id);
  entity_positions_[subject].push_back(position);
  // For a claim from an entity to itself the object keeps the subject's number, and its endpoints
  // are equal.
  EntityNumber object = subject;
  if (stored.object.id != stored.subject.id) {
    object = intern(stored.object.id);
    entity_positions_[object].push_back(position);
    add_neighbour(subject, object);
    add_neighbour(object, subject);
  }
  endpoints_.push_back({subject, object});
  list_for(source_index_, stored.provenance.source_id).push_back(position);
  list_for(predicate_index_, stored.predicate.id).push_back(position);
  // Only a strictly older timestamp clears the flag; equal stamps keep the list in order, ties in
  // position order. Stamps 5, 7, 7 stay sorted; a following 6 clears it.
  if (ts_sorted_ && !timestamps_.empty() && stored.timestamp < timestamps_.back().first) {
    ts_sorted_ = false;
  }
  timestamps_.emplace_back(stored.timestamp, position);
}

void ClaimLog::reserve(size_t additional) {
  // wanted is the total count. The entity, source and predicate indexes grow by distinct keys, not
  // by claims, and are not reserved.
  const size_t wanted = entries_.size() + additional;
  grow_for(entries_, wanted);
  grow_for(endpoints_, wanted);
  grow_for(timestamps_, wanted);
  grow_for(id_table_, wanted);
  grow_for(content_table_, wanted);
  grow_for(content_chains_, wanted);
  grow_for(next_in_content_, wanted);
}

const Claim* ClaimLog::get(std::string_view claim_id) const {
  const uint64_t* position = position_of(claim_id);
  return position == nullptr ? nullptr : &entries_[*position];
}

void ClaimLog::append_refs(std::span<const uint64_t> positions, ClaimRefs& out) const {
  for (uint64_t position : positions) {
    // Positions at or past the end of entries_ are skipped.
    if (position < entries_.size()) out.push_back(&entries_[position]);
  }
}

ClaimLog::ClaimRefs ClaimLog::claims_under(const PositionIndex& index,
                                           std::string_view key) const {
  ClaimRefs claims;
  const auto found = index.find(key);
  if (found == index.end()) return claims;
  // At most one pointer per listed position, so this is the exact upper bound.
  claims.reserve(found->second.size());
  append_refs(found->second, claims);
  return claims;
}

ClaimLog::ClaimRefs ClaimLog::claims_by_entity(std::string_view entity_id) const {
  ClaimRefs claims;
  const auto entity = entity_number(entity_id);
  if (!entity) return claims;
  claims.reserve(entity_positions_[*entity].size());
  append_refs(entity_positions_[*entity], claims);
  return claims;
}

uint64_t ClaimLog::entity_claim_count(std::string_view entity_id) const {
  const auto entity = entity_number(entity_id);
  return entity ? entity_positions_[*entity].size() : 0;
}

ClaimLog::ClaimRefs ClaimLog::claims_for_entities(
    const std::unordered_set<std::string>& entity_ids) const {
  ClaimRefs claims;
  // A single id lists each position once already; only a group needs the set.
  const bool dedup = entity_ids.size() > 1;
  std::unordered_set<uint64_t> taken;
  for (const std::string& id : entity_ids) {
    const auto entity = entity_number(id);
    if (!entity) continue;
    for (uint64_t position : entity_positions_[*entity]) {
      // A repeated position fails to enter taken and is skipped. Group {a, b} with a claim from a
      // to b at position 4: taken under whichever id comes first, skipped under the other.
      if (position >= entries_.size() || (dedup && !taken.insert(position).second)) continue;
      claims.push_back(&entries_[position]);
    }
  }
  return claims;
}

ClaimLog::Positions ClaimLog::claims_for_entities(std::span<const EntityNumber> entities) const {
  Positions positions;
  // A claim between two of the entities is listed under each of them: it is
  // taken under the first and skipped under the second, whose far end is
  // then an entity already read. A single entity lists each position once.
  NumberSet read;
  const bool dedup = entities.size() > 1;
  if (dedup) read.reserve(entities.size());
  for (const EntityNumber entity : entities) {
    // Numbers past the interned range are skipped.
    if (entity >= entity_positions_.size()) continue;
    for (const uint64_t position : entity_positions_[entity]) {
      if (dedup) {
        const Endpoints ends = endpoints_[position];
        // For a claim to itself far_end is the entity, so it is never skipped. Entities [3, 5] and
        // a claim joining them at position 9: under 3 its far end 5 is unread, so it is taken;
        // under 5 its far end 3 is read, so it is skipped.
        const EntityNumber far_end = ends.subject == entity ? ends.object : ends.subject;
        if (far_end != entity && read.contains(far_end)) continue;
      }
      positions.push_back(position);
    }
    // Marked read only after its own list, so its claims are skipped under later entities, not
    // under itself.
    if (dedup) read.insert(entity);
  }
  return positions;
}

ClaimLog::IdIndex ClaimLog::id_index() const {
  IdIndex index;
  index.reserve(id_count());
  visit_id_index([&](std::string_view id, uint64_t position) { index.emplace(id, position); });
  return index;
}

ClaimLog::PositionIndex ClaimLog::content_index() const {
  PositionIndex index;
  index.reserve(content_count());
  visit_content_index(
      [&](std::string_view id, const Positions& positions) { index.emplace(id, positions); });
  return index;
}

ClaimLog::PositionIndex ClaimLog::entity_claims() const {
  PositionIndex index;
  index.reserve(entity_ids_.size());
  // Copies each entity's position list into a map keyed by its id.
  for (EntityNumber entity = 0; entity < entity_ids_.size(); ++entity) {
    index.emplace(entity_ids_[entity], entity_positions_[entity]);
  }
  return index;
}

ClaimLog::Adjacency ClaimLog::adjacency() const {
  Adjacency adjacency;
  // adjacency_size_ is exactly the number of keys added below.
  adjacency.reserve(adjacency_size_);
  for (EntityNumber entity = 0; entity < entity_ids_.size(); ++entity) {
    // An entity seen only in claims to itself has no neighbour and no key.
    if (neighbours_[entity].empty()) continue;
    auto& ids = adjacency[entity_ids_[entity]];
    ids.reserve(neighbours_[entity].size());
    neighbours_[entity].for_each(
        [&](EntityNumber neighbour) { ids.insert(entity_ids_[neighbour]); });
  }
  return adjacency;
}

ClaimLog::ClaimRefs ClaimLog::claims_by_content_id(std::string_view content_id) const {
  ClaimRefs claims;
  const uint64_t* content = content_table_.find(content_id, content_key());
  if (content == nullptr) return claims;
  // Walks the content's chain into a list, then resolves the positions.
  append_refs(content_positions(*content), claims);
  return claims;
}

ClaimLog::ClaimRefs ClaimLog::claims_by_source_id(std::string_view source_id) const {
  return claims_under(source_index_, source_id);
}

ClaimLog::ClaimRefs ClaimLog::claims_by_predicate_id(std::string_view predicate_id) const {
  return claims_under(predicate_index_, predicate_id);
}

ClaimLog::TypeCounts ClaimLog::source_type_counts() const {
  TypeCounts counts;
  // operator[] starts each new type at 0; every call scans all entries.
  for (const Claim& claim : entries_) ++counts[claim.provenance.source_type];
  return counts;
}

ClaimLog::TypeCounts ClaimLog::predicate_type_counts() const {
  TypeCounts counts;
  for (const Claim& claim : entries_) ++counts[claim.predicate.predicate_type];
  return counts;
}

}  // namespace quorix

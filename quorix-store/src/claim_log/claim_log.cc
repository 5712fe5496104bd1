// Appending and indexing claims, and the lookups by key.
#include "claim_log/claim_log.h"

#include <algorithm>

namespace quorix {
namespace {

// The list under `key`, created empty on first use.
ClaimLog::Positions& list_for(ClaimLog::PositionIndex& index, std::string_view key) {
  auto found = index.find(key);
  if (found == index.end()) found = index.emplace(std::string(key), ClaimLog::Positions{}).first;
  return found->second;
}

// Room for `wanted` elements, at least doubling when it grows: a reserve
// of exactly what the next small batch needs would make every batch move
// the whole container (and a hash table asked for less than it holds can
// even shrink), so a container already big enough is left alone.
template <typename Container>
void grow_for(Container& container, size_t wanted) {
  size_t room;
  if constexpr (requires { container.capacity(); }) {
    room = container.capacity();
  } else {
    room = static_cast<size_t>(static_cast<float>(container.bucket_count()) *
                               container.max_load_factor());
  }
  if (wanted > room) container.reserve(std::max(wanted, 2 * container.size()));
}

}  // namespace

void ClaimLog::insert(Claim claim) {
  const uint64_t position = entries_.size();
  id_index_.insert_or_assign(claim.claim_id, position);
  list_for(content_index_, claim.content_id).push_back(position);
  list_for(entity_claims_, claim.subject.id).push_back(position);
  if (claim.object.id != claim.subject.id) {
    list_for(entity_claims_, claim.object.id).push_back(position);
    adjacency_[claim.subject.id].insert(claim.object.id);
    adjacency_[claim.object.id].insert(claim.subject.id);
  }
  list_for(source_index_, claim.provenance.source_id).push_back(position);
  list_for(predicate_index_, claim.predicate.id).push_back(position);
  if (ts_sorted_ && !timestamps_.empty() && claim.timestamp < timestamps_.back().first) {
    ts_sorted_ = false;
  }
  timestamps_.emplace_back(claim.timestamp, position);
  entries_.push_back(std::move(claim));
}

void ClaimLog::reserve(size_t additional) {
  const size_t wanted = entries_.size() + additional;
  // entries_ is left to grow by itself: a batch of claims already stored
  // would otherwise leave it holding room for a million unused claims.
  grow_for(timestamps_, wanted);
  grow_for(id_index_, wanted);
  grow_for(content_index_, wanted);
}

const Claim* ClaimLog::get(std::string_view claim_id) const {
  const auto found = id_index_.find(claim_id);
  if (found == id_index_.end() || found->second >= entries_.size()) return nullptr;
  return &entries_[found->second];
}

void ClaimLog::append_refs(std::span<const uint64_t> positions, ClaimRefs& out) const {
  for (uint64_t position : positions) {
    if (position < entries_.size()) out.push_back(&entries_[position]);
  }
}

ClaimLog::ClaimRefs ClaimLog::claims_under(const PositionIndex& index,
                                           std::string_view key) const {
  ClaimRefs claims;
  const auto found = index.find(key);
  if (found == index.end()) return claims;
  claims.reserve(found->second.size());
  append_refs(found->second, claims);
  return claims;
}

ClaimLog::ClaimRefs ClaimLog::claims_by_entity(std::string_view entity_id) const {
  return claims_under(entity_claims_, entity_id);
}

ClaimLog::ClaimRefs ClaimLog::claims_for_entities(
    const std::unordered_set<std::string>& entity_ids) const {
  ClaimRefs claims;
  // A single id lists each position once already; only a group needs the set.
  const bool dedup = entity_ids.size() > 1;
  std::unordered_set<uint64_t> taken;
  for (const std::string& id : entity_ids) {
    const auto found = entity_claims_.find(id);
    if (found == entity_claims_.end()) continue;
    for (uint64_t position : found->second) {
      if (position >= entries_.size() || (dedup && !taken.insert(position).second)) continue;
      claims.push_back(&entries_[position]);
    }
  }
  return claims;
}

ClaimLog::ClaimRefs ClaimLog::claims_by_content_id(std::string_view content_id) const {
  return claims_under(content_index_, content_id);
}

ClaimLog::ClaimRefs ClaimLog::claims_by_source_id(std::string_view source_id) const {
  return claims_under(source_index_, source_id);
}

ClaimLog::ClaimRefs ClaimLog::claims_by_predicate_id(std::string_view predicate_id) const {
  return claims_under(predicate_index_, predicate_id);
}

ClaimLog::TypeCounts ClaimLog::source_type_counts() const {
  TypeCounts counts;
  for (const Claim& claim : entries_) ++counts[claim.provenance.source_type];
  return counts;
}

ClaimLog::TypeCounts ClaimLog::predicate_type_counts() const {
  TypeCounts counts;
  for (const Claim& claim : entries_) ++counts[claim.predicate.predicate_type];
  return counts;
}

}  // namespace quorix

// ClaimLog: every claim of the in-memory back end, in one append-only list,
// with hash indexes of list positions by claim id, content id, entity, source
// id and predicate id, an undirected neighbour map and a timestamp list.
//
// How the indexes are held: the claim id and content id tables store no
// text (a claim's own ids are the keys, found through its position), and
// entity ids are interned: each distinct id is stored once and numbered in
// order of first appearance, with the per-entity claim lists and neighbour
// sets held by number, so indexing a claim costs one lookup per entity and
// the neighbour sets compare integers, not strings (entity numbers are 32
// bits: at most 2^32 - 1 distinct ids). Each claim's subject and object
// numbers are kept beside it, so a graph walk can step from claim to claim
// over numbers without reading a claim's ids or hashing text.
// id_index(), content_index(), entity_claims() and adjacency() build those
// indexes as maps keyed by text, for callers that want them whole.
//
// - A claim's position is its index in entries(); nothing is removed,
//   reordered or edited, so positions never change and every position list
//   is in insertion order.
// - No lookup filters: tombstoned claims, every namespace and every status
//   come back, each claim as stored. Statuses, tombstones, namespaces and
//   aliases are the back end's business. Ids are compared byte for byte.
// - insert does not refuse a known claim id (id_index would then name the
//   newer position); callers test contains() first.
// - Lookups hand out pointers into entries(), valid until the next insert.
//   Map and set iteration orders are unspecified.
//
// No operation fails, and there is no lock: insert needs exclusive access,
// everything else only reads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "claim_log/number_set.h"
#include "claim_log/text_table.h"
#include "model/records/claim.h"

namespace quorix {

// Lets the indexes be searched with a std::string_view without building a
// std::string key first.
struct TextKeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

class ClaimLog {
 public:
  using ClaimRefs = std::vector<const Claim*>;
  using Positions = std::vector<uint64_t>;
  using PositionIndex = std::unordered_map<std::string, Positions, TextKeyHash, std::equal_to<>>;
  using IdIndex = std::unordered_map<std::string, uint64_t, TextKeyHash, std::equal_to<>>;
  // Entity id -> the ids it shares a claim with, either way round.
  using Adjacency = std::unordered_map<std::string, std::unordered_set<std::string>>;
  using TimestampEntry = std::pair<int64_t, uint64_t>;  // (timestamp, position)
  using EntityNumber = uint32_t;
  // A claim's subject and object numbers (equal for a claim from an entity
  // to itself).
  struct Endpoints {
    EntityNumber subject;
    EntityNumber object;
  };
  using TypeCounts = std::unordered_map<std::string, uint64_t>;

  // ---- Writing (claim_log.cc) ----

  // Appends the claim and indexes it under its ids. A claim whose subject
  // and object ids are equal is listed once under that id and adds no
  // neighbour.
  void insert(Claim claim);
  // Makes room for `additional` more claims in the entries, the timestamps
  // and the one-entry-per-claim indexes (claim id, content id), so a large
  // batch neither moves the stored claims nor rehashes those indexes again
  // and again as it grows. Room that a batch of already stored claims
  // leaves unused costs the entries only address space (pages never
  // touched), the tables their empty slots.
  void reserve(size_t additional);

  // ---- Lookups by key (claim_log.cc); each list in insertion order ----

  bool contains(std::string_view claim_id) const { return position_of(claim_id) != nullptr; }
  // The length of the id's entity_claims list (0 for an unknown id).
  uint64_t entity_claim_count(std::string_view entity_id) const;
  // The claim with this id, or nullptr.
  const Claim* get(std::string_view claim_id) const;
  // Claims with the id as subject or object.
  // Test-only: the back end reads entity_positions or claims_for_entities.
  ClaimRefs claims_by_entity(std::string_view entity_id) const;
  // The claims of each id of an alias group, id by id in the set's order,
  // a claim joining two members listed once, where it is first met.
  ClaimRefs claims_for_entities(const std::unordered_set<std::string>& entity_ids) const;
  // The same over distinct entity numbers, as positions: entity by entity
  // in span order, each entity's in insertion order, a claim joining two of
  // them listed once, under the one that comes first.
  Positions claims_for_entities(std::span<const EntityNumber> entities) const;
  ClaimRefs claims_by_content_id(std::string_view content_id) const;
  ClaimRefs claims_by_source_id(std::string_view source_id) const;
  ClaimRefs claims_by_predicate_id(std::string_view predicate_id) const;

  // Number of entries per provenance.source_type / predicate.predicate_type.
  TypeCounts source_type_counts() const;
  TypeCounts predicate_type_counts() const;

  // ---- Lookups by time (claim_log_timeline.cc) ----

  // Claims stamped min_ts..max_ts (both included), ascending timestamp, ties
  // in insertion order; empty when min_ts > max_ts.
  ClaimRefs claims_in_range(int64_t min_ts, int64_t max_ts) const;
  // At most n claims, newest timestamp first, ties later-inserted first.
  // Test-only: the back end walks visit_newest_first instead.
  ClaimRefs most_recent(uint64_t n) const;
  // Calls visit(claim) in most_recent order until it returns false, for
  // callers that filter as they go and cannot know beforehand how many
  // claims they need to look at.
  template <typename Visit>
  void visit_newest_first(Visit&& visit) const {
    std::vector<TimestampEntry> scratch;
    const auto view = timestamp_view(scratch);
    for (auto it = view.rbegin(); it != view.rend(); ++it) {
      if (it->second < entries_.size() && !visit(entries_[it->second])) return;
    }
  }

  // ---- The fields, read-only, in their stored order ----

  const std::vector<Claim>& entries() const { return entries_; }
  // These four are built afresh on each call.
  IdIndex id_index() const;
  PositionIndex content_index() const;
  PositionIndex entity_claims() const;
  Adjacency adjacency() const;
  const std::vector<TimestampEntry>& timestamps() const { return timestamps_; }
  bool ts_sorted() const { return ts_sorted_; }
  const PositionIndex& source_index() const { return source_index_; }
  const PositionIndex& predicate_index() const { return predicate_index_; }

  // ---- The interned entities, by number (0 .. entity_count() - 1) ----

  size_t entity_count() const { return entity_ids_.size(); }
  // The number of an id that some claim names, or none.
  std::optional<EntityNumber> entity_number(std::string_view entity_id) const;
  const std::string& entity_id(EntityNumber entity) const { return entity_ids_[entity]; }
  // The entity's entity_claims list and neighbour numbers.
  const Positions& entity_positions(EntityNumber entity) const { return entity_positions_[entity]; }
  const NumberSet& neighbours(EntityNumber entity) const { return neighbours_[entity]; }
  // The subject and object numbers of the claim at a position (below the
  // number of entries).
  Endpoints endpoints(uint64_t position) const { return endpoints_[position]; }
  // The entities with at least one neighbour: the keys of adjacency().
  size_t adjacency_size() const { return adjacency_size_; }

  // ---- The claim id and content id indexes, entry by entry ----

  size_t id_count() const { return id_table_.size(); }
  // visit(claim_id, position) for each id_index entry.
  template <typename Visit>
  void visit_id_index(Visit&& visit) const {
    id_table_.for_each_value(
        [&](uint64_t position) { visit(std::string_view(entries_[position].claim_id), position); });
  }
  size_t content_count() const { return content_chains_.size(); }
  // visit(content_id, positions) for each content_index entry.
  template <typename Visit>
  void visit_content_index(Visit&& visit) const {
    for (uint64_t content = 0; content < content_chains_.size(); ++content) {
      visit(content_key()(content), content_positions(content));
    }
  }

 private:
  // The id's number, interning it on first use.
  EntityNumber intern(std::string_view entity_id);
  // The position id_index holds for the claim id, or nullptr.
  const uint64_t* position_of(std::string_view claim_id) const;
  void add_content(std::string_view content_id, uint64_t position);
  // The keys the three tables compare with, found from their values.
  auto claim_id_key() const {
    return [this](uint64_t position) -> std::string_view { return entries_[position].claim_id; };
  }
  auto content_key() const {
    return [this](uint64_t content) -> std::string_view {
      return entries_[content_chains_[content].first].content_id;
    };
  }
  // The positions of a content number's chain, in insertion order.
  Positions content_positions(uint64_t content) const;
  auto entity_key() const {
    return [this](uint64_t entity) -> std::string_view { return entity_ids_[entity]; };
  }
  void add_neighbour(EntityNumber entity, EntityNumber neighbour);
  // The claims at the positions listed under `key`, in list order.
  ClaimRefs claims_under(const PositionIndex& index, std::string_view key) const;
  void append_refs(std::span<const uint64_t> positions, ClaimRefs& out) const;
  // The timestamps in non-decreasing order, ties in position order: the
  // stored list while it is sorted, else a sorted copy held in `scratch`.
  std::span<const TimestampEntry> timestamp_view(std::vector<TimestampEntry>& scratch) const;

  std::vector<Claim> entries_;
  // One per entry, at the same position.
  std::vector<Endpoints> endpoints_;
  // Claim id -> position, keyed by entries_[position].claim_id.
  TextTable id_table_;
  // Content id -> content number, keyed by the content id of the first
  // claim of its chain; numbered in order of first use. A content's
  // positions are a chain through next_in_content_ (one link per entry),
  // as most content ids name a single claim and a list each would cost an
  // allocation per claim.
  struct ContentChain {
    uint64_t first;
    uint64_t last;
  };
  static constexpr uint64_t kChainEnd = UINT64_MAX;
  TextTable content_table_;
  std::vector<ContentChain> content_chains_;
  std::vector<uint64_t> next_in_content_;
  // Entity id -> entity number, keyed by entity_ids_[number].
  TextTable entity_table_;
  std::vector<std::string> entity_ids_;
  std::vector<Positions> entity_positions_;
  std::vector<NumberSet> neighbours_;
  size_t adjacency_size_ = 0;
  std::vector<TimestampEntry> timestamps_;
  // Cleared by the first claim older than the one before it; nothing can
  // restore the order afterwards, since nothing is removed.
  bool ts_sorted_ = true;
  PositionIndex source_index_;
  PositionIndex predicate_index_;
};

}  // namespace quorix

// ClaimLog: every claim of the in-memory back end, in one append-only list,
// with hash indexes of list positions by claim id, content id, entity, source
// id and predicate id, an undirected neighbour map and a timestamp list.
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
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/claim.h"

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
  using TypeCounts = std::unordered_map<std::string, uint64_t>;

  // ---- Writing (claim_log.cc) ----

  // Appends the claim and indexes it under its ids. A claim whose subject
  // and object ids are equal is listed once under that id and adds no
  // neighbour.
  void insert(Claim claim);
  // Makes room for `additional` more claims in the timestamps and the
  // one-entry-per-claim indexes (claim id, content id), so a large batch
  // does not rehash those indexes again and again as it grows.
  void reserve(size_t additional);

  // ---- Lookups by key (claim_log.cc); each list in insertion order ----

  bool contains(std::string_view claim_id) const { return id_index_.contains(claim_id); }
  // The claim with this id, or nullptr.
  const Claim* get(std::string_view claim_id) const;
  // Claims with the id as subject or object.
  ClaimRefs claims_by_entity(std::string_view entity_id) const;
  // The claims of each id of an alias group, id by id in the set's order,
  // a claim joining two members listed once, where it is first met.
  ClaimRefs claims_for_entities(const std::unordered_set<std::string>& entity_ids) const;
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
  const IdIndex& id_index() const { return id_index_; }
  const PositionIndex& content_index() const { return content_index_; }
  const PositionIndex& entity_claims() const { return entity_claims_; }
  const Adjacency& adjacency() const { return adjacency_; }
  const std::vector<TimestampEntry>& timestamps() const { return timestamps_; }
  bool ts_sorted() const { return ts_sorted_; }
  const PositionIndex& source_index() const { return source_index_; }
  const PositionIndex& predicate_index() const { return predicate_index_; }

 private:
  // The claims at the positions listed under `key`, in list order.
  ClaimRefs claims_under(const PositionIndex& index, std::string_view key) const;
  void append_refs(std::span<const uint64_t> positions, ClaimRefs& out) const;
  // The timestamps in non-decreasing order, ties in position order: the
  // stored list while it is sorted, else a sorted copy held in `scratch`.
  std::span<const TimestampEntry> timestamp_view(std::vector<TimestampEntry>& scratch) const;

  std::vector<Claim> entries_;
  IdIndex id_index_;
  PositionIndex content_index_;
  PositionIndex entity_claims_;
  Adjacency adjacency_;
  std::vector<TimestampEntry> timestamps_;
  // Cleared by the first claim older than the one before it; nothing can
  // restore the order afterwards, since nothing is removed.
  bool ts_sorted_ = true;
  PositionIndex source_index_;
  PositionIndex predicate_index_;
};

}  // namespace quorix

// MemoryBackend: the store held in process memory. Claims live in a ClaimLog
// and are never removed or edited there; what changes later lives in the
// back end's own fields:
//
// - status_overrides: the status of every claim whose status was changed
//   after insertion. A claim's current status is its override, else the
//   status it was stored with; every claim a query returns carries it.
// - tombstoned: the ids whose last status change was to tombstoned. The
//   visibility rule reads this set, not statuses: a claim stored as
//   tombstoned and never updated stays visible.
// - corroboration_counts: per content id, the claims holding it minus those
//   retracted one by one (batch retraction leaves the count alone).
//   counted_retractions names the claims whose retraction lowered a count,
//   so that reviving one, singly or in a batch, raises it again exactly
//   once: a retraction and the revival of the same claim cancel out.
//
// Visibility: a claim is hidden when include_retracted is off and its id is
// tombstoned, or when namespace_filter is not empty and does not list its
// namespace (exact bytes; "" is an ordinary namespace). get_claim ignores it.
//
// Entity arguments of claim queries and walks are normalised and resolved
// with the read-only alias lookups, so queries never change the alias
// table; stored ids are used as they are. Only the file layer reports
// failures (a log write in update_claim_status, checkpoint, close); a
// missing id is false, none or an empty list. Everything runs on the
// caller's thread with no lock: writers need exclusive access, queries only
// read.
//
// Entities live in entity_index (memory_entity_index.h), which takes ids as
// given; only claim counts are read from the claim log.
//
// Operations are grouped below by the .cc file that implements them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "backend/lmdb/lmdb_entity_types.h"  // value types shared by both back ends
#include "backend/memory/corroboration_counts.h"
#include "backend/memory/memory_entity_index.h"
#include "backend/memory/memory_file_io.h"
#include "backend/memory/memory_wal.h"
#include "backend/memory/shown_claim.h"
#include "claim_log/claim_log.h"
#include "model/analytics_rows.h"
#include "model/claim.h"
#include "model/claim_status.h"
#include "model/entity.h"
#include "model/graph_rows.h"
#include "model/metadata_store.h"
#include "model/store_error.h"
#include "model/union_find.h"

namespace quorix {

class MemoryBackend {
 public:
  // ---- Claim writes (memory_claim_writes.cc) ----
  //
  // With a write-ahead log attached (wal), every claim is appended to it
  // before it is applied; a claim whose frame cannot be written is not
  // stored. Afterwards, when auto_checkpoint_every (the store's threshold,
  // 0: never) is above 0 and the log holds at least that many frames, the
  // back end checkpoints; a failed checkpoint is only logged.

  // Stores a claim whose id the caller knows to be new: indexes it, counts
  // its content id, and feeds "same_as" (unite subject and object) and
  // "not_same_as" (detach the subject) claims to the alias table, ids as
  // stored. Writes no log frame.
  void apply_claim(Claim claim);
  // True when stored. False, with nothing stored, when the claim id is
  // already stored or its log frame could not be written and synced (the
  // failure is logged, never returned).
  bool insert_claim(Claim claim, uint64_t auto_checkpoint_every);
  // Stores each claim whose id is not stored yet, earlier claims of the same
  // batch included; returns how many were stored. A claim whose frame cannot
  // be written is skipped and logged; the log is synced once at the end (a
  // failed sync is logged and does not change the count).
  uint64_t insert_claims_batch(std::vector<Claim> claims, uint64_t auto_checkpoint_every);

  // ---- Status changes (memory_status_updates.cc) ----

  // Sets the claim's current status; false when the id is not stored.
  // Retracting a claim lowers its content's corroboration count once, and
  // reviving it raises the count again when that retraction lowered it, so
  // the count never exceeds the claims holding the content id. The one
  // error: the log frame could not be written and synced, a ProvenanceError
  // "WAL write failed: {}"; nothing changes then.
  StoreResult<bool> update_claim_status(const std::string& claim_id, ClaimStatus status);
  // The same for each pair in order (a later pair for an id wins). Its
  // retractions leave corroboration counts alone; its revivals raise them
  // back for claims a single retraction had lowered. Pairs of unknown ids,
  // and pairs whose log frame cannot be written (logged), are skipped. The
  // log is synced once at the end. Returns how many pairs were applied;
  // never fails.
  uint64_t update_claim_status_batch(
      const std::vector<std::pair<std::string, ClaimStatus>>& updates);

  // ---- Visibility and single claims (memory_claim_visibility.cc) ----

  bool claim_visible(const Claim& claim) const;
  // A copy of a stored claim carrying its current status.
  Claim current_copy(const Claim& stored) const;
  // The stored claim's current status.
  ClaimStatus current_status(const Claim& stored) const;
  // The visible claims among `claims`, in their order, each with its
  // current status; at most `limit` of them (0: no limit).
  ShownClaims shown_claims(const ClaimLog::ClaimRefs& claims, uint64_t limit = 0) const;
  // Copies of the claims of shown_claims, each carrying its shown status.
  std::vector<Claim> visible_claims(const ClaimLog::ClaimRefs& claims, uint64_t limit = 0) const;
  static std::vector<Claim> copies_of(const ShownClaims& shown);
  // The stored claim with its current status, visible or not.
  std::optional<Claim> get_claim(std::string_view claim_id) const;

  // ---- Claims of an entity (memory_claims_for.cc) ----

  // The visible claims of the entity's alias group, member by member in
  // the group's (unspecified) order, each member's in insertion order, that
  // match the filters: an absent type matches all, and a claim passes the
  // confidence test unless min_confidence is greater than its confidence
  // (so NaN on either side passes). The first `limit` (0: all).
  std::vector<Claim> claims_for(std::string_view entity_id,
                                std::optional<std::string_view> predicate_type,
                                std::optional<std::string_view> source_type,
                                double min_confidence, uint64_t limit) const;
  // The same claims, not copied.
  ShownClaims claims_for_shown(std::string_view entity_id,
                               std::optional<std::string_view> predicate_type,
                               std::optional<std::string_view> source_type,
                               double min_confidence, uint64_t limit) const;
  // claims_for without a limit; with include_inverse, followed by each
  // claim read backwards ("inv:" id, method "inverse_derived") whose object
  // is the entity's root and whose predicate has an inverse, unless its
  // triple of ids is already in the list.
  std::vector<Claim> claims_for_with_inverse(std::string_view entity_id,
                                             std::optional<std::string_view> predicate_type,
                                             std::optional<std::string_view> source_type,
                                             double min_confidence, bool include_inverse) const;

  // ---- Scans by time and position (memory_claim_scans.cc) ----

  // Visible claims stamped min_ts..max_ts (both included), ascending
  // timestamp, ties in insertion order; empty when min_ts > max_ts.
  std::vector<Claim> claims_in_range(int64_t min_ts, int64_t max_ts) const;
  ShownClaims claims_in_range_shown(int64_t min_ts, int64_t max_ts) const;
  // The n newest visible claims (fewer when the store holds fewer), newest
  // timestamp first, ties later-inserted first.
  std::vector<Claim> most_recent_claims(uint64_t n) const;
  // The visible claims in insertion order after the first `offset` of them
  // (offset counts visible claims only); all the rest, or at most `limit`.
  std::vector<Claim> all_claims(uint64_t offset) const;
  std::vector<Claim> all_claims_limited(uint64_t offset, uint64_t limit) const;

  // ---- Entity reads (memory_entity_reads.cc) ----
  //
  // Records come from entity_index, ids used exactly as given; writes go
  // straight to entity_index. An entity's claim count is the number of
  // stored claims naming it as subject or object (once when both), with no
  // visibility rule: tombstoned and filtered-out claims count too.

  uint64_t entity_claim_count(std::string_view entity_id) const;
  std::optional<EntityView> get_entity(std::string_view entity_id) const;
  // Type and display name of each known id; the others are left out.
  EntityTypesAndNames get_entities_batch(std::span<const std::string> entity_ids) const;
  // Entities (of one type, or all) with at least min_claims claims.
  uint64_t count_entities(const std::optional<std::string>& entity_type,
                          uint64_t min_claims) const;
  // Those entities in entities_by_type order (creation order within a type,
  // unspecified without one) after the first `offset` of them; all the rest,
  // or at most `limit`.
  std::vector<EntityView> list_entities(const std::optional<std::string>& entity_type,
                                        uint64_t min_claims, uint64_t offset) const;
  std::vector<EntityView> list_entities_limited(const std::optional<std::string>& entity_type,
                                                uint64_t min_claims, uint64_t offset,
                                                uint64_t limit) const;
  // The records of an entity_index search as views, in their order.
  std::vector<EntityView> search_entity_views(const EntityIndex::RecordRefs& ranked) const;

  // ---- Graph walks (memory_graph_walks.cc, memory_causal_walks.cc) ----
  //
  // Claims are followed in both directions and compared by id bytes; entity
  // arguments are normalised and resolved with the read-only alias lookups.
  // Levels come in increasing order; within a level, and among neighbours,
  // the order follows hash sets and is unspecified.

  // The far ends of the visible claims of the entity's alias root (a claim
  // whose subject is in the group gives its object, else its subject; a
  // claim from the root to itself lists the root).
  std::vector<std::string> neighbors(std::string_view entity_id) const;
  // The visible claims met level by level from the alias group (depth from
  // 1), each with its current status; a claim is listed once per level, and
  // again one level later when it reached a new entity. Hidden claims are
  // not followed.
  std::vector<std::pair<Claim, uint64_t>> bfs_claims(std::string_view entity_id,
                                                     uint64_t max_depth) const;
  // The same rows, not copied.
  ShownClaimsAtDepth bfs_claims_shown(std::string_view entity_id, uint64_t max_depth) const;
  // Whether the roots of the two ids are equal or at most max_depth claims
  // apart, over every stored claim (no visibility rule).
  bool path_exists(std::string_view entity_a, std::string_view entity_b, uint64_t max_depth) const;
  // The visible claims with the normalised id (not alias-resolved) as
  // subject and a predicate in the set, in position order.
  std::vector<CausalEdge> outgoing_causal_edges(
      std::string_view entity_id, const std::unordered_set<std::string>& causal_predicates) const;
  // The entities two to min(max_depth, kMaxClosureDepth) causal hops from
  // the alias root, breadth first, each once with the predicate composed
  // along the path that reached it first ("associated_with" steps are not
  // taken) and the product of that path's confidences. One-hop targets are
  // never listed.
  std::vector<ClosureEntry> transitive_closure(
      std::string_view entity_id, const std::unordered_set<std::string>& causal_predicates,
      uint64_t max_depth) const;

  // ---- Analytics (memory_analytics.cc) ----
  //
  // Counted afresh on every call from the claim log; ids and types are used
  // as given (not normalised, not resolved). Every query but stats and
  // source_id_counts counts only visible claims; those two count every
  // claim. None fails: what matches nothing gives an empty answer. Sorted
  // rows come highest first, ties in an unspecified order.

  // Predicate id -> visible claims.
  CountMap predicate_counts() const;
  // Source id -> stored claims, every claim counted whatever its status or
  // namespace (as the LMDB back end counts its source index).
  CountMap source_id_counts() const;
  // Over the visible claims naming the entity as subject or object (once
  // when both): claims per predicate / per source with their mean
  // confidence, highest count first.
  std::vector<PredicateCount> entity_predicate_counts(std::string_view entity_id) const;
  std::vector<SourceCount> entity_source_counts(std::string_view entity_id) const;
  // The entities whose visible claims all come from one source id, at least
  // min_claims of them, counting a claim once per end (once for a claim
  // from an entity to itself); unspecified order.
  std::vector<std::string> find_single_source_entities(uint64_t min_claims) const;
  // The entities that a visible claim gives entity_type as subject or
  // object type, and that have some but not all of the expected predicates
  // (repeats ignored): what each lacks, most missing first, the first
  // `limit` rows (0: all).
  std::vector<EntityGap> gap_analysis(std::string_view entity_type,
                                      std::span<const std::string> expected_predicates,
                                      uint64_t limit) const;
  // The directed (subject, object) pairs with visible claims under both
  // predicates: counts and mean confidences, largest count_a + count_b first.
  std::vector<Contradiction> find_contradictions(std::string_view pred_a,
                                                 std::string_view pred_b) const;
  // Claims and entities in total and per type; entity types count the
  // entities created with each type.
  StoreStats stats() const;

  // ---- Snapshot and log (memory_persistence.cc) ----
  //
  // Files are written only while snapshot_path is set and lock_file is held;
  // otherwise checkpoint and close succeed without touching a file, and the
  // destructor does nothing. Failures are ProvenanceErrors; the in-memory
  // state never changes, so the store stays usable in memory.

  // Writes a snapshot to snapshot_path ("checkpoint failed: ..."), then
  // empties the log ("WAL truncate failed: ..."; the snapshot stays).
  StoreResult<void> checkpoint();
  // Writes a final snapshot, empties the log when that succeeded, then
  // releases the lock and closes the log whatever happened
  // ("failed to save database: ..."). Later calls do nothing.
  StoreResult<void> close();
  // A back end dropped still holding its lock checkpoints on a best-effort
  // basis (failures are only logged), then closes the log and the lock. A
  // moved-from back end holds a closed lock file and writes nothing, so it
  // cannot overwrite the snapshot with an emptied state.
  MemoryBackend() = default;
  ~MemoryBackend();
  MemoryBackend(MemoryBackend&&) = default;
  MemoryBackend& operator=(MemoryBackend&&) = delete;

  // ---- Fields ----

  std::filesystem::path snapshot_path;  // empty: no snapshot target
  ClaimLog claim_log;
  EntityIndex entity_index;
  MetadataStore metadata;
  UnionFind aliases;
  std::optional<FileHandle> lock_file;  // locked snapshot file; none: no snapshots
  std::optional<WriteAheadLog> wal;
  std::unordered_map<std::string, ClaimStatus> status_overrides;
  std::unordered_set<std::string> tombstoned;
  std::vector<std::string> namespace_filter;  // visible namespaces; empty: all
  CorroborationCounts corroboration_counts;
  // Tombstoned claims whose retraction lowered their corroboration count.
  std::unordered_set<std::string> counted_retractions;
  bool include_retracted = false;

 private:
  // Gives a copy of a stored claim the claim's current status.
  void apply_current_status(Claim& copy) const;
  // Checkpoints when a threshold is set and the log holds at least that many
  // frames; a failure is logged with `failure_format` and goes no further.
  void checkpoint_if_due(uint64_t auto_checkpoint_every, std::string_view failure_format);
  bool holds_snapshot_target() const {
    return !snapshot_path.empty() && lock_file && lock_file->is_open();
  }
  // Unlocks and closes the lock file, if held; an unlock failure is ignored.
  void release_lock();
  // The visible claims of the whole log after `offset` of them, at most
  // `limit` (0: no limit).
  std::vector<Claim> visible_entries(uint64_t offset, uint64_t limit) const;
};

}  // namespace quorix

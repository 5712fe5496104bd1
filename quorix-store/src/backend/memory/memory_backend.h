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
// The contract of each operation the facade reaches, the visibility rule
// and where this back end answers differently from LMDB are written once,
// in store/store.h; the comments here add what is this back end's own: the
// fields it keeps, the log frames, failure texts and costs.
//
// Only the file layer reports failures (a log write in update_claim_status,
// checkpoint, close); a missing id is false, none or an empty list.
// Everything runs on the caller's thread with no lock: writers need
// exclusive access, queries only read.
//
// Entities live in entity_index (memory_entity_index.h); only claim counts
// are read from the claim log.
//
// The snapshot and write-ahead log layer (snapshot_path, lock_file, wal) is
// attached only by tests: a store from Store::in_memory has none, so its
// inserts write no frame and its checkpoint and close write nothing.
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

#include "backend/memory/corroboration_counts.h"
#include "backend/memory/persistence/memory_snapshot.h"
#include "backend/memory/persistence/memory_wal.h"
#include "backend/memory/shown_claim.h"
#include "claim_log/claim_log.h"
#include "claim_log/memory_entity_index.h"
#include "io/file_io.h"
#include "model/aliases/union_find.h"
#include "model/answers/analytics_rows.h"
#include "model/answers/graph_rows.h"
#include "model/base/store_error.h"
#include "model/records/bulk_entity.h"  // value types shared by both back ends
#include "model/records/claim.h"
#include "model/records/claim_status.h"
#include "model/records/entity.h"
#include "model/records/metadata_store.h"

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
  // its content id and feeds the alias claims to the alias table. Writes no
  // log frame.
  void apply_claim(Claim claim);
  // Also false when the claim's log frame could not be written and synced
  // (logged).
  bool insert_claim(Claim claim, uint64_t auto_checkpoint_every);
  // A claim whose frame cannot be written is skipped and logged; the log is
  // synced once at the end (a failed sync is logged and does not change the
  // count).
  uint64_t insert_claims_batch(std::vector<Claim> claims, uint64_t auto_checkpoint_every);

  // ---- Status changes (memory_status_updates.cc) ----

  // Keeps status_overrides, tombstoned and the corroboration counts in step
  // (see the fields above). The one error: the log frame could not be
  // written and synced, a ProvenanceError "WAL write failed: {}"; nothing
  // changes then.
  StoreResult<bool> update_claim_status(const std::string& claim_id, ClaimStatus status);
  // A pair whose log frame cannot be written is skipped (logged); the log is
  // synced once at the end.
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

  // The group's claims through ClaimLog::claims_for_entities.
  std::vector<Claim> claims_for(std::string_view entity_id,
                                std::optional<std::string_view> predicate_type,
                                std::optional<std::string_view> source_type,
                                double min_confidence, uint64_t limit) const;
  // The same claims, not copied.
  ShownClaims claims_for_shown(std::string_view entity_id,
                               std::optional<std::string_view> predicate_type,
                               std::optional<std::string_view> source_type,
                               double min_confidence, uint64_t limit) const;
  std::vector<Claim> claims_for_with_inverse(std::string_view entity_id,
                                             std::optional<std::string_view> predicate_type,
                                             std::optional<std::string_view> source_type,
                                             double min_confidence, bool include_inverse) const;

  // ---- Scans by time and position (memory_claim_scans.cc) ----

  std::vector<Claim> claims_in_range(int64_t min_ts, int64_t max_ts) const;
  ShownClaims claims_in_range_shown(int64_t min_ts, int64_t max_ts) const;
  // Filters while it walks the claim log newest first, so claims hidden by
  // the namespace filter never take the place of older visible ones.
  std::vector<Claim> most_recent_claims(uint64_t n) const;
  // Store::all_claims with limit 0, and with a limit.
  std::vector<Claim> all_claims(uint64_t offset) const;
  std::vector<Claim> all_claims_limited(uint64_t offset, uint64_t limit) const;

  // ---- Entity reads (memory_entity_reads.cc) ----
  //
  // Records come from entity_index; writes go straight to entity_index.
  // Claim counts come from the claim log (ClaimLog::entity_claim_count).

  uint64_t entity_claim_count(std::string_view entity_id) const;
  std::optional<EntityView> get_entity(std::string_view entity_id) const;
  EntityTypesAndNames get_entities_batch(std::span<const std::string> entity_ids) const;
  uint64_t count_entities(const std::optional<std::string>& entity_type,
                          uint64_t min_claims) const;
  // Store::list_entities with limit 0, and with a limit; the order is
  // EntityIndex::entities_by_type's.
  std::vector<EntityView> list_entities(const std::optional<std::string>& entity_type,
                                        uint64_t min_claims, uint64_t offset) const;
  std::vector<EntityView> list_entities_limited(const std::optional<std::string>& entity_type,
                                                uint64_t min_claims, uint64_t offset,
                                                uint64_t limit) const;
  // The records of an entity_index search as views, in their order.
  std::vector<EntityView> search_entity_views(const EntityIndex::RecordRefs& ranked) const;

  // ---- Graph walks (memory_graph_walks.cc, memory_causal_walks.cc) ----
  //
  // Claims are followed in both directions and compared by id bytes. Within
  // a level, and among neighbours, the order follows hash sets and is
  // unspecified.

  // Reads the root's own claims only; the group picks their far ends.
  std::vector<std::string> neighbors(std::string_view entity_id) const;
  // Reads each level's whole frontier with one claims_for_entities call.
  std::vector<std::pair<Claim, uint64_t>> bfs_claims(std::string_view entity_id,
                                                     uint64_t max_depth) const;
  // The same rows, not copied.
  ShownClaimsAtDepth bfs_claims_shown(std::string_view entity_id, uint64_t max_depth) const;
  bool path_exists(std::string_view entity_a, std::string_view entity_b, uint64_t max_depth) const;
  std::vector<CausalEdge> outgoing_causal_edges(
      std::string_view entity_id, const std::unordered_set<std::string>& causal_predicates) const;
  // Walks entity numbers; only the rows it reports are copied into texts.
  std::vector<ClosureEntry> transitive_closure(
      std::string_view entity_id, const std::unordered_set<std::string>& causal_predicates,
      uint64_t max_depth) const;

  // ---- Analytics (memory_analytics.cc) ----
  //
  // Counted afresh on every call from the claim log (entity types from
  // entity_index): no counter is kept, so nothing goes stale. None fails.

  CountMap predicate_counts() const;
  CountMap source_id_counts() const;
  std::vector<PredicateCount> entity_predicate_counts(std::string_view entity_id) const;
  std::vector<SourceCount> entity_source_counts(std::string_view entity_id) const;
  std::vector<std::string> find_single_source_entities(uint64_t min_claims) const;
  std::vector<EntityGap> gap_analysis(std::string_view entity_type,
                                      std::span<const std::string> expected_predicates,
                                      uint64_t limit) const;
  std::vector<Contradiction> find_contradictions(std::string_view pred_a,
                                                 std::string_view pred_b) const;
  StoreStats stats() const;

  // ---- Alias table ----
  //
  // The accessors the LMDB back end offers too, so that the facade's alias
  // lookups read either alike: the table as it is, and the root and group
  // lookups that compress paths in it.

  const UnionFind& alias_table() const { return aliases; }
  std::string find_alias_root(const std::string& entity_id) { return aliases.find(entity_id); }
  UnionFind::MemberSet alias_group(const std::string& entity_id) {
    return aliases.group(entity_id);
  }

  // ---- Snapshot and log (persistence/memory_persistence.cc) ----
  //
  // Test-only: no Python call attaches a snapshot target or a log.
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

// The state a snapshot of `backend` writes, referring to its own records.
Snapshot snapshot_of(const MemoryBackend& backend);

}  // namespace quorix

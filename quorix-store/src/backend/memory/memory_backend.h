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
//
// Visibility: a claim is hidden when include_retracted is off and its id is
// tombstoned, or when namespace_filter is not empty and does not list its
// namespace (exact bytes; "" is an ordinary namespace). get_claim ignores it.
//
// Entity arguments are normalised and resolved to their alias group with
// the read-only lookups, so queries never change the alias table; stored ids
// are used as they are. No operation reports a failure: a missing id is
// false, none or an empty list. Everything runs on the caller's thread with
// no lock: writers need exclusive access, queries only read.
//
// Operations are grouped below by the .cc file that implements them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "claim_log/claim_log.h"
#include "model/claim.h"
#include "model/claim_status.h"
#include "model/metadata_store.h"
#include "model/store_error.h"
#include "model/union_find.h"

namespace quorix {

class MemoryBackend {
 public:
  // ---- Claim writes (memory_claim_writes.cc) ----
  //
  // No write-ahead log can be attached yet, so every insert is applied
  // straight away and auto_checkpoint_every (the store's threshold for
  // checkpointing a long log) has nothing to act on.

  // Stores a claim whose id the caller knows to be new: indexes it, counts
  // its content id, and feeds "same_as" (unite subject and object) and
  // "not_same_as" (detach the subject) claims to the alias table, ids as
  // stored.
  void apply_claim(Claim claim);
  // False, with nothing stored, when the claim id is already stored.
  bool insert_claim(Claim claim, uint64_t auto_checkpoint_every);
  // Stores each claim whose id is not stored yet, earlier claims of the same
  // batch included; returns how many were stored.
  uint64_t insert_claims_batch(std::vector<Claim> claims, uint64_t auto_checkpoint_every);

  // ---- Status changes (memory_status_updates.cc) ----

  // Sets the claim's current status; false when the id is not stored.
  // Retracting a claim lowers its content's corroboration count once, and
  // reviving it raises the count again, never past the number of claims
  // holding that content id. No error is possible without a log.
  StoreResult<bool> update_claim_status(const std::string& claim_id, ClaimStatus status);
  // The same for each pair in order (a later pair for an id wins), without
  // touching corroboration counts; pairs of unknown ids are skipped. Returns
  // how many pairs were applied.
  uint64_t update_claim_status_batch(
      const std::vector<std::pair<std::string, ClaimStatus>>& updates);

  // ---- Visibility and single claims (memory_claim_visibility.cc) ----

  bool claim_visible(const Claim& claim) const;
  // A copy of a stored claim carrying its current status.
  Claim current_copy(const Claim& stored) const;
  // Copies of the visible claims among `claims`, in their order, each with
  // its current status; at most `limit` of them (0: no limit).
  std::vector<Claim> visible_claims(const ClaimLog::ClaimRefs& claims, uint64_t limit = 0) const;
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
  // The n newest visible claims (fewer when the store holds fewer), newest
  // timestamp first, ties later-inserted first.
  std::vector<Claim> most_recent_claims(uint64_t n) const;
  // The visible claims in insertion order after the first `offset` of them
  // (offset counts visible claims only); all the rest, or at most `limit`.
  std::vector<Claim> all_claims(uint64_t offset) const;
  std::vector<Claim> all_claims_limited(uint64_t offset, uint64_t limit) const;

  // ---- Fields ----
  //
  // The entity index (between claim_log and metadata) and the snapshot lock
  // file and write-ahead log (after aliases) join this record with the
  // layers that define them.

  std::filesystem::path snapshot_path;  // empty: no snapshot target
  ClaimLog claim_log;
  MetadataStore metadata;
  UnionFind aliases;
  std::unordered_map<std::string, ClaimStatus> status_overrides;
  std::unordered_set<std::string> tombstoned;
  std::vector<std::string> namespace_filter;  // visible namespaces; empty: all
  std::unordered_map<std::string, uint32_t> corroboration_counts;  // by content id
  bool include_retracted = false;

 private:
  // The visible claims of the whole log after `offset` of them, at most
  // `limit` (0: no limit).
  std::vector<Claim> visible_entries(uint64_t offset, uint64_t limit) const;
};

}  // namespace quorix

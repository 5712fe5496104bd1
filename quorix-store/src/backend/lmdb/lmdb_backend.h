// LmdbBackend: a store directory opened as an LMDB environment, with its 24
// database handles, the caches loaded from it and the switches the store
// facade sets. Every operation runs on the caller's thread and begins and
// ends its own transactions; helpers that work inside a caller's
// transaction take it as a parameter (`const lmdb::Txn&` to read,
// `lmdb::WriteTxn&` to write), never begin a second one on the same thread.
//
// meta_blobs holds the schema stamp (written by ensure_schema_version), the
// alias table with its mark, the metadata and the sequence counter (written
// by flush_meta); its keys and encodings are those of
// meta/lmdb_meta_blobs.h.
//
// Failures are StoreErrors (ProvenanceError, "<step>: <cause>"). An
// operation that needs the environment after close (env empty) raises
// ClosedEnvironmentFault instead (lmdb_fault.h).
//
// The contract of each operation the facade reaches, and where this back
// end answers differently from the in-memory one, is written once, in
// store/store.h; the comments here add what is LMDB's own: databases and
// keys, transactions, failure texts and costs.
//
// Operations are grouped below by the .cc file that implements them; the
// files sit in folders by concern: env/ (the thin layer over LMDB: the
// environment, transactions, cursors, error texts, the fault seam, the data
// file check), layout/ (which bytes go under which key in which database),
// writes/, reads/, analytics/ (answers from the counters and summaries),
// search/ (BM25 entity search and ranking), maintenance/ (rebuilds,
// backfills, purge, compaction, merge), meta/ (opening, the map size, the
// meta_blobs values, the alias table's owner and the replay of alias
// claims) and testing/ (test support).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "backend/lmdb/env/lmdb_env.h"
#include "backend/lmdb/env/lmdb_fault.h"
#include "backend/lmdb/layout/lmdb_constants.h"
#include "backend/lmdb/layout/lmdb_databases.h"
#include "backend/lmdb/layout/lmdb_tuning.h"
#include "model/aliases/union_find.h"
#include "model/answers/analytics_rows.h"
#include "model/answers/graph_rows.h"
#include "model/base/store_error.h"
#include "model/records/bulk_entity.h"
#include "model/records/claim.h"
#include "model/records/claim_records.h"
#include "model/records/claim_summary.h"
#include "model/records/metadata_store.h"

namespace quorix {

class LmdbAliasState;  // meta/lmdb_alias_state.h

// A merge_from re-application (lmdb_merge.cc): the alias predicate of a
// source claim this store already held, applied live between the alias
// claims the merge wrote, so the flush rule replays it at that place: after
// the stored alias claims numbered below `before_seq`, before the others.
struct ReappliedAlias {
  uint64_t before_seq;
  Claim claim;
};

class LmdbBackend {
 public:
  // The alias state is held by pointer, so that this header, which the
  // files of meta/ include, need not include meta/ (lmdb_alias_state.cc).
  LmdbBackend();
  ~LmdbBackend();
  LmdbBackend(LmdbBackend&&) noexcept;
  LmdbBackend& operator=(LmdbBackend&&) noexcept;

  // ---- Opening (meta/: lmdb_open.cc) ----

  // Creates the directory (and missing parents) when needed, opens or joins
  // its environment, creates the 24 databases, loads the caches and stamps
  // the schema version.
  static StoreResult<LmdbBackend> open(const std::string& db_path, const LmdbTuning& tuning = {});
  // Opens an existing path without creating it or stamping the schema, with
  // the read-only map size, and sets read_only.
  static StoreResult<LmdbBackend> open_read_only(const std::string& db_path,
                                                 const LmdbTuning& tuning = {});

  // Takes the environment out of the record (env becomes empty) and marks it
  // closing; the event fires once every store sharing it has let go (at
  // once when env was already empty). Flush first: nothing is written here.
  lmdb::EnvClosingEvent close_env();

  // ---- meta_blobs and the sequence counter (meta/: lmdb_meta.cc,
  //      lmdb_meta_blobs.cc) ----

  // The larger of meta_blobs "next_seq" and the last key of claims plus one.
  static StoreResult<uint64_t> read_next_seq(const lmdb::Txn& txn, const LmdbDatabases& dbs);
  // None when the blob is absent or does not decode (logged at warn level).
  static StoreResult<std::optional<UnionFind>> load_aliases(const lmdb::Txn& txn,
                                                            lmdb::Dbi meta_blobs);
  static StoreResult<std::optional<MetadataStore>> load_metadata(const lmdb::Txn& txn,
                                                                 lmdb::Dbi meta_blobs);

  // Writes kSchemaVersion unless a stamp of at least that value is stored.
  StoreResult<void> ensure_schema_version() const;
  // The stored stamp, or kUnstampedSchemaVersion when none can be read.
  uint32_t schema_version() const;

  // Writes the dirty blobs and, with them, "next_seq" (never lowering the
  // stored value) in one write transaction; clears the dirty flags only
  // once it has committed. Nothing dirty: returns at once, even after
  // close. A dirty alias table is settled by the flush rule inside that
  // transaction (LmdbAliasState::store_settled) and stored with
  // "aliases_next_seq" = the end of claims; the table stored is adopted as
  // this store's.
  StoreResult<void> flush_meta();
  // How flush_meta_with treats the alias table: store it when dirty under
  // the flush rule, or rebuild it from every stored alias claim and store
  // it whatever is stored (clear_aliases).
  enum class AliasFlush : uint8_t { WhenDirty, Rebuild };
  StoreResult<void> flush_meta_with(AliasFlush aliases_flush);
  // Writes "metadata" alone in one write transaction and clears
  // metadata_dirty, so that a registration is stored when it returns. After
  // close it writes nothing and leaves metadata_dirty set.
  StoreResult<void> store_metadata();

  // The sequence number for the next claim written in `txn`: the largest of
  // next_seq, the stored "next_seq" and the last key of claims plus one, so
  // that two stores (or processes) on one directory never hand out the same
  // number, nor one that another store's purge has retired.
  StoreResult<uint64_t> next_free_seq(const lmdb::Txn& txn) const;

  // ---- Environment access ----

  // The open environment; raises ClosedEnvironmentFault with the long text
  // (or, for flush_meta, rebuilds and backfills, the short text) after close.
  lmdb::Environment& require_env() const {
    if (!env) raise_closed_environment();
    return *env;
  }
  lmdb::Environment& require_env_short() const {
    if (!env) raise_closed_environment_short();
    return *env;
  }

  // ---- Claim writes (writes/: lmdb_write_claim.cc, lmdb_claim_inserts.cc,
  //      lmdb_status_updates.cc) ----
  //
  // The entries one claim writes are listed in lmdb_claim_plan.h. A claim
  // lands whole or not at all; sequence numbers come from next_free_seq
  // inside the writing transaction, and next_seq, the alias table and the
  // tombstoned set change only after a good commit. Inserting never touches
  // status_overrides, whatever the claim's own status says.

  // Test-only: the reference writer the chunk writer is compared with; no
  // product path calls it.
  // Puts `claim` under `seq` into every database inside the caller's
  // transaction; in bulk_load_mode only claims and the indexes. Opens,
  // commits and undoes nothing: on failure the entries already put stay in
  // `txn` for the caller to discard.
  StoreResult<void> write_claim(lmdb::WriteTxn& txn, uint64_t seq, const Claim& claim) const;

  // Whether claim_id_idx holds the id; false when it cannot be read.
  bool claim_exists(const std::string& claim_id) const;
  // The chunk writer on a chunk of one: one write transaction. Both inserts
  // run the alias hook for the claims they wrote.
  bool insert_claim(Claim claim);
  // Commits every tuning.claim_chunk claims and returns how many were
  // committed. A claim that fails is skipped with the line "[quorix-store]
  // write_claim failed: <error>" on standard error; a write
  // transaction that cannot begin or commit ends the batch with
  // "[quorix-store] write_txn failed: <text> (map_full? check map_size)" or
  // "[quorix-store] commit failed: <text> (map_full? check map_size)"; a
  // chunk that would pass the last sequence number ends it with
  // "[quorix-store] write_txn failed: claim sequence numbers exhausted: ..."
  // and no hint. No other output and no error result.
  uint64_t insert_claims_batch(std::vector<Claim> claims);
  // Overwrites status_overrides[claim_id] with the status index byte and
  // updates `tombstoned` after the commit. Errors: "begin_write", "put
  // status", "commit".
  StoreResult<bool> update_claim_status(const std::string& claim_id, ClaimStatus status);
  // The same for each pair in one write transaction; a pair whose put fails
  // is skipped. Errors ("begin_write", "commit") store nothing.
  StoreResult<uint64_t> update_claim_status_batch(
      const std::vector<std::pair<std::string, ClaimStatus>>& updates);

  // ---- The alias table (meta/: lmdb_alias_state.cc) ----
  //
  // The table and what this store knows of the stored one belong to the
  // alias state (lmdb_alias_state.h), the one place that changes them. The
  // table needs no environment: it answers after close too.

  LmdbAliasState& alias_state();
  const LmdbAliasState& alias_state() const;
  // What claims_for, the walks and the facade's read-only lookups read.
  const UnionFind& alias_table() const;
  // The facade's root and group lookups that compress paths in the table;
  // they mark nothing changed.
  std::string find_alias_root(const std::string& entity_id);
  UnionFind::MemberSet alias_group(const std::string& entity_id);
  // The alias hook, for a committed claim: "same_as" unites subject and
  // object ids (as held) in the alias table, "not_same_as" detaches the
  // subject; either marks the table dirty. Touches no database.
  void apply_alias_predicate(const Claim& claim);

  // ---- Replay of the stored alias claims (meta/: lmdb_alias_replay.cc) ----

  // The seqs of the stored same_as and not_same_as claims from first_seq
  // on, ascending, tombstoned ones too.
  StoreResult<std::vector<uint64_t>> alias_claim_seqs(const lmdb::Txn& txn,
                                                      uint64_t first_seq) const;
  // Applies those claims to `table`, in seq order, as the live path applied
  // them, with each of `reapplied` (ordered by before_seq) at its place;
  // returns how many stored claims it applied. The one replay of open,
  // flush and clear_aliases.
  StoreResult<size_t> replay_alias_claims(const lmdb::Txn& txn, uint64_t first_seq,
                                          std::span<const ReappliedAlias> reapplied,
                                          UnionFind& table) const;

  // ---- Claim visibility and fetch (reads/: lmdb_claim_visibility.cc) ----
  //
  // Every claim query applies the facade's visibility rule (store.h) to
  // `tombstoned`, include_retracted and namespace_filter. A list takes from
  // the status changes only the tombstone, as an overlay on the stored
  // status; get_claim alone reads status_overrides.

  bool claim_visible(std::string_view claim_id, std::string_view namespace_) const;
  // Sets the status to tombstoned when `tombstoned` holds the claim's id.
  void apply_tombstone_overlay(Claim& claim) const;
  // claim_visible plus the overlay: false when the claim is to be hidden.
  bool show_if_visible(Claim& claim) const;
  bool show_if_visible(ClaimView& claim) const;

  // The claims stored under `seqs` within the caller's transaction, in the
  // order given (a repeated seq gives the claim twice). Missing and
  // undecodable entries are skipped; no visibility rule, no overlay.
  std::vector<Claim> fetch_claims_by_seq(const lmdb::Txn& txn,
                                         std::span<const uint64_t> seqs) const;
  // One claim of fetch_claims_by_seq.
  std::optional<Claim> fetch_claim(const lmdb::Txn& txn, uint64_t seq) const;
  // fetch_claims_by_seq keeping the shown claims, with the overlay. The
  // claims tree is read in ascending seq order, page after page.
  // With `keep`, a claim must also pass it.
  ClaimRecords visible_records_by_seq(
      const lmdb::Txn& txn, std::span<const uint64_t> seqs,
      const std::function<bool(const ClaimView&)>& keep = nullptr) const;

  // ---- Claim queries (reads/: lmdb_claim_lookups.cc, lmdb_claim_scans.cc) ----
  //
  // Each raises ClosedEnvironmentFault after close (most_recent_claims(0)
  // returns before looking), then reads one snapshot. None reports a
  // failure: a storage failure gives the empty or neutral answer, and an
  // entry that cannot be read or decoded is skipped. Lists are in ascending
  // seq order unless stated otherwise.

  std::vector<Claim> all_claims(size_t offset, size_t limit) const;
  // The visible claims under `key` in a seq index (the facade passes
  // dbs.content_id_idx, dbs.source_idx or dbs.predicate_idx).
  std::vector<Claim> claims_by_index_key(lmdb::Dbi index, std::string_view key) const;
  // Each *_records form answers the same claims as the query of its name,
  // as records (model/claim_records.h) for callers that need no Claim.
  ClaimRecords claims_by_index_key_records(lmdb::Dbi index, std::string_view key) const;
  // Read through timestamp_idx.
  std::vector<Claim> claims_in_range(int64_t min_ts, int64_t max_ts) const;
  ClaimRecords claims_in_range_records(int64_t min_ts, int64_t max_ts) const;
  // Walks claims back from the highest seq.
  std::vector<Claim> most_recent_claims(size_t n) const;
  // Entries of claims, decodable or not, visible or not.
  uint64_t count_claims() const;
  // The number of seqs under content_id in content_id_idx, read without
  // decoding (purged seqs stay there); 1 when no read transaction can begin.
  uint32_t corroboration_count(std::string_view content_id) const;
  // The status is the status_overrides byte (one past the last status reads
  // as active), else the stored one; tombstoned when `tombstoned` holds it.
  std::optional<Claim> get_claim(std::string_view claim_id) const;
  std::vector<std::string> get_claim_provenance_chain(std::string_view claim_id) const;
  // claim_id_idx, then claims: the stored claim as it is.
  std::optional<Claim> stored_claim_by_id(const lmdb::Txn& txn, std::string_view claim_id) const;

  // ---- Entity store (writes/, reads/, search/: lmdb_entity_writes.cc, lmdb_entity_reads.cc,
  //      lmdb_entity_search.cc) ----
  //
  // entities holds each EntityData under its id, bytes unchanged.
  // entity_type_idx, text_idx and entity_type_counts are written only when
  // an entity is created, and nothing here deletes; a rename adds text_idx
  // entries. read_only is the facade's check, not made here. Ids over
  // kMaxKeyBytes are skipped with a warning. A claim count is the number of
  // entity_claims_idx entries of the id. The reads and the search report no
  // failure: a storage failure gives the empty result.

  // Counted in entity_type_counts unless bulk_load_mode; a merge without an
  // external_ids map writes nothing. Best effort: a failed step is dropped
  // and the later ones still run. An empty id, or a type LMDB cannot key, is
  // refused with a warning before anything is written
  // (check_upsert_entity_keys).
  void upsert_entity(std::string_view entity_id, std::string_view entity_type,
                     std::string_view display_name, const std::optional<TextMap>& external_ids,
                     int64_t timestamp);
  // One write transaction: the first failure aborts it and is returned. An
  // entity whose id or type is over kMaxKeyBytes is skipped.
  StoreResult<void> upsert_entities_batch(std::span<const BulkEntity> entities, int64_t timestamp);
  // Rewrites the record and adds text_idx entries for the new name's tokens.
  bool update_display_name(std::string_view entity_id, std::string_view new_display);

  std::optional<EntityView> get_entity(std::string_view entity_id) const;
  // Walks entity_type_idx, or entities without a type, in key order; missing
  // or undecodable records are passed over.
  std::vector<EntityView> list_entities(const std::optional<std::string>& entity_type,
                                        uint64_t min_claims, uint64_t offset,
                                        uint64_t limit) const;
  // What list_entities would pass, but counted without reading the records:
  // an id listed under its type, or an undecodable record, still counts.
  uint64_t count_entities(const std::optional<std::string>& entity_type,
                          uint64_t min_claims) const;
  EntityTypesAndNames get_entities_batch(std::span<const std::string> entity_ids) const;
  // The entity in the caller's transaction, none when missing, undecodable
  // or below min_claims.
  std::optional<EntityView> entity_view_min_claims(const lmdb::Txn& txn,
                                                   std::string_view entity_id,
                                                   uint64_t min_claims) const;
  std::optional<EntityView> entity_view(const lmdb::Txn& txn, std::string_view entity_id) const;

  // BM25 over the postings of text_idx. A query without tokens, or top_k 0,
  // returns without touching the store.
  std::vector<EntityView> search_entities(std::string_view query, uint64_t top_k) const;

  // ---- Claims by entity and graph walks (reads/: lmdb_claims_for.cc, lmdb_graph_walks.cc) ----
  //
  // Each call raises ClosedEnvironmentFault after close (path_exists only
  // once its two roots differ) and otherwise reports no failure: a storage
  // failure gives the empty answer, an unreadable or undecodable entry is
  // skipped.

  // The group's seqs from entity_claims_idx; with a limit, the claims are
  // read one at a time in answer order, so the limit stops the reading too.
  std::vector<Claim> claims_for(std::string_view entity_id,
                                std::optional<std::string_view> predicate_type,
                                std::optional<std::string_view> source_type,
                                double min_confidence, size_t limit) const;
  ClaimRecords claims_for_records(std::string_view entity_id,
                                  std::optional<std::string_view> predicate_type,
                                  std::optional<std::string_view> source_type,
                                  double min_confidence, size_t limit) const;
  std::vector<Claim> claims_for_with_inverse(std::string_view entity_id,
                                             std::optional<std::string_view> predicate_type,
                                             std::optional<std::string_view> source_type,
                                             double min_confidence, bool include_inverse) const;
  // Decodes a claim once per walk, however often the walk meets it.
  std::vector<std::pair<Claim, size_t>> bfs_claims(std::string_view entity_id,
                                                   size_t max_depth) const;

  // The root's neighbours in adjacency_idx; no claim is decoded.
  std::vector<std::string> neighbors(std::string_view entity_id) const;
  // Breadth first over adjacency_idx, in one read transaction.
  bool path_exists(std::string_view entity_a, std::string_view entity_b, size_t max_depth) const;
  // All of adjacency_idx, keys as stored, nothing filtered.
  std::unordered_map<std::string, std::unordered_set<std::string>> get_adjacency_list() const;
  // causal_adj under "<id> 0x1F <predicate>" for each predicate (no claim
  // decoded); when those hold none, the entity's claims in
  // entity_claims_idx, decoded.
  std::vector<CausalEdge> outgoing_causal_edges(
      std::string_view entity_id, const std::unordered_set<std::string>& causal_predicates) const;
  // Reads each entity's edges as outgoing_causal_edges does, in a read
  // transaction of its own, decoding a fallback claim once per walk.
  std::vector<ClosureEntry> transitive_closure(
      std::string_view entity_id, const std::unordered_set<std::string>& causal_predicates,
      size_t max_depth) const;

  // ---- Analytics (analytics/: lmdb_counter_analytics.cc, lmdb_contradictions.cc,
  //      lmdb_gap_analysis.cc, lmdb_summary_reads.cc) ----
  //
  // Answered from the counter databases (lmdb_counters.h), which the write
  // path fills outside bulk-load mode and which nothing ever lowers: hidden,
  // tombstoned and purged claims stay counted. predicate_counts,
  // source_id_counts, find_single_source_entities and stats ignore the
  // visibility rule; the others read the counters only while nothing is
  // hidden (counters_show_all) and otherwise count visible claims from their
  // summaries. Each raises ClosedEnvironmentFault after close and otherwise
  // reads one snapshot and reports no failure: a storage failure gives the
  // empty answer, an unreadable entry is passed over.

  // pred_id_counts; when it is empty, the seqs per key of predicate_idx.
  CountMap predicate_counts() const;
  // The seqs per key of source_idx (purged claims included).
  CountMap source_id_counts() const;
  // entity_pred_counts / entity_src_counts under the entity's key prefix
  // while nothing is hidden and they hold any; else the visible summaries of
  // the seqs under the entity in entity_claims_idx.
  std::vector<PredicateCount> entity_predicate_counts(std::string_view entity_id) const;
  std::vector<SourceCount> entity_source_counts(std::string_view entity_id) const;
  // Entities with exactly one source of non-zero count in entity_src_counts.
  std::vector<std::string> find_single_source_entities(size_t min_claims) const;
  // Entries of claims and entities, and the three type counters.
  StoreStats stats() const;
  // pred_pair_counts while nothing is hidden and pred_a has an entry there;
  // else the visible summaries of both predicates (lmdb_contradictions.cc).
  std::vector<Contradiction> find_contradictions(std::string_view pred_a,
                                                 std::string_view pred_b) const;
  // While nothing is hidden and entity_pred_counts is kept, the candidates
  // of entity_type_idx with one counter lookup per candidate and expected
  // predicate; else the visible summaries (lmdb_gap_analysis.cc).
  std::vector<EntityGap> gap_analysis(std::string_view entity_type,
                                      std::span<const std::string> expected_predicates,
                                      size_t limit) const;

  // Whether the counters give what the visibility rule would show.
  bool counters_show_all() const { return namespace_filter.empty() && tombstoned.empty(); }
  // The claim's summary from claim_summaries, else built from the stored
  // claim; none when neither reads.
  std::optional<ClaimSummary> load_claim_summary(const lmdb::Txn& txn, uint64_t seq) const;
  // The summaries of `seqs` whose claims are visible, in the order given.
  std::vector<ClaimSummary> visible_summaries_by_seq(const lmdb::Txn& txn,
                                                     std::span<const uint64_t> seqs) const;

  // ---- Maintenance (maintenance/: lmdb_counter_rebuild.cc, lmdb_backfills.cc,
  //      lmdb_causal_rebuild.cc, lmdb_purge.cc, lmdb_upkeep.cc, lmdb_compact.cc) ----
  //
  // Repair and upkeep jobs. Each runs whole on the caller's thread, holds at
  // most one transaction at a time, and reads and writes in passes of
  // tuning.claim_chunk claims (the purge: tuning.small_chunk seqs); a pass
  // that committed stays when a later one fails. The counter keys are those
  // of lmdb_claim_plan.h, so repaired counters equal what the write path
  // would have produced. Only the purge, the alias rebuild, the causal
  // rebuild and compact refuse a read-only back end (ReadOnlyError, before
  // touching anything).
  // After close, rebuild_counters and the backfills raise the short
  // closed-environment text, the others the long one.

  // Recounts the seven counter databases from claims and entities, and
  // rewrites the summary of every decodable claim. The counters are emptied
  // and refilled in one final write transaction, so readers see either the
  // old counters or the new ones.
  StoreResult<void> rebuild_counters();
  // Puts into causal_adj the keys lmdb_claim_plan.h gives.
  StoreResult<uint64_t> rebuild_causal_adj();
  // Counts predicate_idx into pred_id_counts, which counts as empty while it
  // holds no readable entry.
  StoreResult<uint64_t> backfill_pred_id_counts();
  // Writes claim_summaries; the skip test looks up the first and the last
  // key of claims.
  StoreResult<uint64_t> backfill_claim_summaries();
  // Counts claim_summaries into entity_pred_counts, entity_src_counts and
  // pred_pair_counts, all three taken as empty while entity_pred_counts is.
  StoreResult<uint64_t> backfill_analytics_counters();

  // Deletes the claims, claim_id_idx, claim_summaries and status_overrides
  // entries of the source's claims, and their ids from tombstoned; other
  // indexes and counters keep naming them. The persisted sequence counter is
  // raised past every purged seq in the same transaction, so the numbers are
  // never given out again, also after a reopen. Each chunk that deletes an
  // alias claim (and every chunk after it) deletes the stored alias table
  // and its mark in the same transaction, so that no flush and no open after
  // it keeps the purged claims' links; at the end the table is rebuilt
  // (clear_aliases).
  StoreResult<uint64_t> purge_source(std::string_view source_id);
  // Rebuilds the table from every stored alias claim inside the write
  // transaction of a flush that stores it whatever is stored (and drops
  // merge_from's pending re-applications). The table changes only once that
  // flush has committed; after close it raises the short closed-environment
  // text and changes nothing.
  StoreResult<void> clear_aliases();
  StoreResult<size_t> reader_check() const;
  std::pair<uint32_t, uint32_t> reader_info() const;
  // Closes the environment, swaps in a compacted copy of the data file when
  // it is smaller and opens it again (lmdb_compact.cc, lmdb_compact_copy.h);
  // a failed reopen ("compact reopen") leaves the store closed. Refuses with
  // "database in use" while another store of this process or another
  // process has the environment open, and when "compact_tmp" is a link or
  // not a directory.
  StoreResult<bool> compact();

  // ---- Merge from another store directory (maintenance/: lmdb_merge.cc, lmdb_merge_source.cc) ----
  //
  // Copies into this store, in this order and each committed where it
  // happens: the source's entities (upsert_entities_batch in batches of
  // tuning.small_chunk, created_at: now), its claims whose ids are new here
  // (renumbered from next_free_seq, in source key order, one write
  // transaction per tuning.claim_chunk claims; a repeated id keeps its first
  // claim), and its status overrides of the claims this store now holds.
  // The alias predicate of every source claim whose id this store then
  // holds is replayed here, stored ones included (not those that failed;
  // those of claims it did not write wait as re-applications
  // (LmdbAliasState::reapply) for the flush rule to replay them at their
  // place); then flush_meta. A claim that cannot be written leaves
  // nothing, is skipped with the line "[merge_from] write_claim failed:
  // <error>" on standard error and gives its number to the next claim. Any
  // other failure ends the merge with an error (earlier commits stay). The
  // source's meta_blobs are never read; the source environment is closed
  // before a good return. read_only is the facade's check, not made here.
  // After close it raises the short closed-environment text (the long one,
  // from the entity upsert, when the source holds entities).
  // Returns the number of claims written.
  StoreResult<uint64_t> merge_from(const std::string& source_path);

  // ---- Fields ----

  std::filesystem::path path;                 // the store directory as given to open
  std::vector<std::string> namespace_filter;  // visible namespaces; empty: all
  MetadataStore metadata;
  std::unordered_set<std::string> tombstoned;  // claim ids whose status byte is 2
  lmdb::EnvHandle env;                         // empty after close
  LmdbDatabases dbs;
  uint64_t next_seq = 0;
  bool metadata_dirty = false;
  bool include_retracted = false;
  bool read_only = false;
  bool bulk_load_mode = false;
  LmdbTuning tuning;

 private:
  std::unique_ptr<LmdbAliasState> alias_state_;
};

}  // namespace quorix

// Store: the one object every store operation passes through. It owns one
// back end, chosen at construction and never replaced: LMDB (open,
// open_read_only) or in memory (in_memory). Each operation applies the
// read-only guard where one applies, then picks its arm by the back end held
// (store_dispatch.h); where both back ends answer an operation alike the arm
// is written once.
//
// Read-only stores (open_read_only) refuse writes in one of two ways:
//   - ReadOnlyError: retract_claim, retract_source, update_claim_status,
//     update_claim_status_batch, upsert_entities_batch, purge_source,
//     clear_aliases, rebuild_causal_adj;
//   - silently, with nothing written: insert_claim (false),
//     insert_claims_batch (0), upsert_entity, update_display_name (false),
//     the three registrations (value dropped).
// Queries, switches, checkpoint and close are never guarded.
//
// An in-memory store writes no file: the maintenance operations answer
// constants (nothing to rebuild, compact or purge; schema version 3, no
// reader slots), merge_from is refused, and close and checkpoint leave it
// fully usable.
//
// Errors: StoreErrors from the back end pass through unchanged. After a
// successful close of an LMDB store, operations that need the environment
// raise ClosedEnvironmentFault (backend/lmdb/lmdb_fault.h), which is not a
// StoreError and which the facade never catches; the switches,
// registrations, alias lookups and metadata readers keep working from
// memory.
//
// No lock and no threads of its own: callers give each non-const operation
// exclusive access; const operations may run side by side.
//
// Which claims a query shows, alike on both back ends: a claim is hidden
// while its last status change was to tombstoned (unless include_retracted
// is on), or while the namespace filter is set and does not list its
// namespace (exact bytes; "" is an ordinary namespace). A claim inserted
// with status tombstoned and never changed is shown. The status a listed
// claim carries differs on purpose: in memory its current status (the last
// change, else the inserted one); on LMDB the inserted status, or
// tombstoned when tombstoned. get_claim gives the current status on both.
//
// The back-end headers add only what is their own: keys, transactions,
// failure texts, what is held in memory, costs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "backend/lmdb/env/lmdb_fork_generation.h"
#include "backend/lmdb/lmdb_backend.h"
#include "backend/memory/memory_backend.h"
#include "graph/betweenness.h"
#include "graph/predict_causal.h"
#include "model/answers/analytics_rows.h"
#include "model/answers/graph_rows.h"
#include "model/base/store_error.h"
#include "model/records/claim.h"
#include "model/records/claim_records.h"
#include "model/records/claim_status.h"
#include "model/records/entity.h"
#include "model/records/json.h"
#include "model/records/metadata_store.h"

namespace quorix {

// The back end a Store holds, on the heap.
using StoreBackend = std::variant<std::unique_ptr<MemoryBackend>, std::unique_ptr<LmdbBackend>>;

// A claim query's answer as the back end holds its claims: LMDB's record
// views, or the in-memory store's own Claims with the statuses shown
// (encoding or copying those only to read them back would cost more than the
// query). Those point into the store: valid while no writer runs.
using ClaimRows = std::variant<ClaimRecords, ShownClaims>;

// One entry of update_claim_status_batch.
using ClaimStatusUpdate = std::pair<std::string, ClaimStatus>;

// One row of bfs_claims: a claim and the level it was met at (from 1).
using ClaimAtDepth = std::pair<Claim, size_t>;
// The rows of bfs_claims as the back end holds its claims: LMDB's decoded
// claims, or the in-memory store's own with the statuses shown (see
// ClaimRows).
using ClaimAtDepthRows = std::variant<std::vector<ClaimAtDepth>, ShownClaimsAtDepth>;

// Entity id -> the ids it shares a claim with, either way round.
using AdjacencyList = std::unordered_map<std::string, std::unordered_set<std::string>>;

class Store {
 public:
  // ---- Construction and lifecycle (store_lifecycle.cc) ----

  // Opens the LMDB database in directory `db_path`, creating the directory
  // (and missing parents) and the database when missing. An existing
  // regular file is refused with ProvenanceError "Legacy database format
  // detected at <db_path>. Only LMDB databases are supported. Please
  // re-create the database." (for a file named data.mdb, followed by the
  // directory to open instead, or, where it is a symbolic link, by the file
  // it leads to) and left untouched; a path holding a NUL byte
  // with ValidationError "path contains a NUL character: <path>" (NULs
  // escaped). Back-end failures pass through.
  static StoreResult<Store> open(const std::string& db_path);
  // Opens an existing database without creating or stamping anything; the
  // store refuses writes (see above). No legacy-file test; the NUL test as
  // in open.
  static StoreResult<Store> open_read_only(const std::string& db_path);
  // An empty store held in process memory only, with no snapshot file and
  // no write-ahead log; each call makes an independent one. Cannot fail.
  static Store in_memory();

  // LMDB: flushes pending alias and metadata changes, then lets go of the
  // environment (which closes once no other store of the process holds it;
  // close does not wait for that). A failed flush is returned and leaves the
  // store open and usable. A second close succeeds unless something changed
  // since the first, in which case the flush faults.
  // In memory: the back end's close, which writes nothing for a store
  // from in_memory; the store stays usable.
  // Either way, a lock_path that is set is then removed.
  StoreResult<void> close();
  // LMDB: flushes pending alias and metadata changes; the store stays open.
  // In memory: the back end's checkpoint, which writes nothing for a store
  // from in_memory.
  StoreResult<void> checkpoint();
  // True once close has let go of an LMDB environment; an in-memory store
  // is never closed.
  bool is_closed() const;

  // True for an LMDB store in a child made by fork() after the store was
  // opened (backend/lmdb/env/lmdb_fork_generation.h), closed or not: its
  // environment is the parent's, which the child must not use, flush or
  // close. An in-memory store is the child's own copy and never is. One
  // atomic load: cheap enough to ask before every call.
  bool opened_in_another_process() const {
    return std::holds_alternative<std::unique_ptr<LmdbBackend>>(backend_) &&
           opened_in_generation_ != lmdb::fork_generation();
  }
  // Lets go of such a store's environment, writing and closing nothing (in
  // this process the environment is abandoned, not closed). The store is
  // closed then, and opened_in_another_process() false.
  void let_go_of_parents_environment();

  bool is_read_only() const { return read_only_; }
  // LMDB: the stored schema stamp (2 when unreadable). In memory: 3.
  uint32_t schema_version() const;

  // ---- Claim writes (store_claims.cc) ----
  // A claim lands whole or not at all; the status it carries is stored with
  // it, not as a status change. A stored "same_as" claim unites its subject
  // and object ids (as stored) in the alias table and a "not_same_as" claim
  // detaches its subject. LMDB stores the table with a later flush, and an
  // open replays the alias claims committed after the stored table.

  // False, with nothing stored, when the claim id is already stored or the
  // write failed; the failure is not returned.
  bool insert_claim(Claim claim);
  // Stores each claim whose id is not stored yet, earlier claims of the
  // batch included (a repeated id keeps its first claim), and returns how
  // many were stored. A claim that cannot be written is skipped and
  // reported on standard error or in the log, never returned; on LMDB a
  // transaction that cannot begin or commit ends the batch.
  uint64_t insert_claims_batch(std::vector<Claim> claims);
  // update_claim_status to tombstoned, without the word; false when the id
  // is not stored.
  StoreResult<bool> retract_claim(std::string_view claim_id);
  // Tombstones every claim of the source (inside the namespace filter) that
  // is not tombstoned yet, through update_claim_status_batch, and returns
  // their ids in index order. Leaves include_retracted switched off,
  // whatever it was before.
  StoreResult<std::vector<std::string>> retract_source(std::string_view source_id);
  // `status` is matched after full lower-casing, without trimming, against
  // the seven status names and the words "retracted" (tombstoned),
  // "degraded" (provenance_degraded) and "failed" (verification_failed).
  // Another word is ValidationError "Unknown claim status: <status as given>".
  // Sets the claim's current status; false when the claim id is not
  // stored. A storage failure is returned with nothing changed (in memory
  // only with a write-ahead log attached). In memory, a retraction lowers
  // the content's corroboration count and a revival raises it back (see
  // corroboration_count).
  StoreResult<bool> update_claim_status(std::string_view claim_id, std::string_view status);
  // Applies the pairs in order (a later pair for an id wins), skipping ids
  // not stored, and returns how many were applied. Its retractions leave
  // the in-memory corroboration counts alone. LMDB writes all in one
  // transaction: a failure to begin or commit is returned and stores none,
  // a pair whose put fails is skipped. In memory it never fails.
  StoreResult<uint64_t> update_claim_status_batch(std::vector<ClaimStatusUpdate> updates);

  // ---- Claim queries (store_claim_queries.cc) ----
  // Never guarded, never an error: a storage failure gives the empty answer.
  // All but get_claim hide claims by the rule above.

  // The stored claim with its current status, whatever the switches say.
  std::optional<Claim> get_claim(std::string_view claim_id) const;
  // Visible claims in insertion order after `offset` (which counts visible
  // claims only); limit 0 = no limit.
  std::vector<Claim> all_claims(uint64_t offset, uint64_t limit) const;
  // Visible claims with min_ts <= timestamp <= max_ts, in timestamp order,
  // ties in insertion order; empty when min_ts > max_ts.
  std::vector<Claim> claims_in_range(int64_t min_ts, int64_t max_ts) const;
  // Newest visible claims first, at most `n`: LMDB takes the n inserted
  // last, the in-memory store the n with the newest timestamps; both list
  // them newest timestamp first, ties later-inserted first.
  std::vector<Claim> most_recent_claims(uint64_t n) const;
  // These three: the visible claims listed under the id in its index, in
  // insertion order.
  std::vector<Claim> claims_by_content_id(std::string_view content_id) const;
  std::vector<Claim> claims_by_source_id(std::string_view source_id) const;
  std::vector<Claim> claims_by_predicate_id(std::string_view predicate_id) const;
  // True for every stored id, tombstoned ones included.
  bool claim_exists(std::string_view claim_id) const;
  // Every stored claim, tombstoned ones included.
  uint64_t count_claims() const;
  // The number of claims stored under the content id, tombstoned ones
  // included. LMDB counts purged claims too (its index keeps them) and
  // answers 1 when it cannot read. In memory a claim retracted one at a time
  // (retract_claim, update_claim_status) is left out until it is revived;
  // batch retractions, retract_source's included, leave the count alone.
  uint32_t corroboration_count(std::string_view content_id) const;
  // The provenance chain of the stored claim, whatever its status or
  // namespace; empty when it is not stored.
  std::vector<std::string> get_claim_provenance_chain(std::string_view claim_id) const;

  // ---- The same queries answered as rows (store_claim_rows.cc) ----
  // Claim for claim what the query of the same name answers, in the form
  // the back end holds them (ClaimRows), for callers that read LMDB's
  // records without building a Claim, or the in-memory claims without
  // copying them; the caller keeps writers out until it has read them.
  ClaimRows claims_for_rows(std::string_view entity_id,
                            std::optional<std::string_view> predicate_type,
                            std::optional<std::string_view> source_type, double min_confidence,
                            uint64_t limit) const;
  ClaimRows claims_by_content_id_rows(std::string_view content_id) const;
  ClaimRows claims_by_source_id_rows(std::string_view source_id) const;
  ClaimRows claims_by_predicate_id_rows(std::string_view predicate_id) const;
  ClaimRows claims_in_range_rows(int64_t min_ts, int64_t max_ts) const;
  ClaimAtDepthRows bfs_claims_rows(std::string_view entity_id, uint64_t max_depth) const;

  // ---- Entities (store_entities.cc) ----
  // Entity ids are used exactly as given: not normalised, not resolved.
  // Nothing deletes an entity. A claim count is the number of stored claims
  // naming the entity as subject or object (once when both), whatever their
  // status or namespace (on LMDB purged claims too). The reads give the
  // empty answer on a storage failure.

  // Creates the entity (an empty display name takes the id; created_at:
  // timestamp), or for a stored id merges external_ids key by key (a given
  // value replaces the stored one; type, name and timestamp are ignored).
  // Reports nothing: a read-only store ignores the call, and LMDB refuses
  // (and logs) an empty id or a type it cannot key before anything is
  // written, and skips an id over its key limit.
  void upsert_entity(std::string_view entity_id, std::string_view entity_type,
                     std::string_view display_name, const std::optional<TextMap>& external_ids,
                     int64_t timestamp);
  // upsert_entity for each, in order (an id given twice is created, then
  // merged). LMDB: all or nothing, the first failure is returned and nothing
  // is written. In memory it cannot fail.
  StoreResult<void> upsert_entities_batch(std::span<const BulkEntity> entities, int64_t timestamp);
  // Stores the new name as given (empty stays empty) and indexes its search
  // tokens; the old name's tokens keep finding the entity. False when the
  // entity is not stored, the write failed or the store is read-only.
  bool update_display_name(std::string_view entity_id, std::string_view new_display);

  // The entity with its claim count.
  std::optional<EntityView> get_entity(std::string_view entity_id) const;
  // Entities (of one type, or all) with at least min_claims claims: LMDB in
  // ascending byte order of their ids, in memory in creation order (map
  // order without a type); offset counts entities that pass, limit 0 means
  // no limit.
  std::vector<EntityView> list_entities(const std::optional<std::string>& entity_type,
                                        uint64_t min_claims, uint64_t offset,
                                        uint64_t limit) const;
  // The entities list_entities would list, offset and limit aside; LMDB
  // also counts ids whose record it cannot read.
  uint64_t count_entities(const std::optional<std::string>& entity_type,
                          uint64_t min_claims) const;
  // Type and display name of each stored id; the others are left out.
  EntityTypesAndNames get_entities_batch(std::span<const std::string> entity_ids) const;
  // Up to top_k entities, best BM25 match over name and id tokens first,
  // equal scores in no fixed order; empty for a query without tokens or
  // top_k 0.
  std::vector<EntityView> search_entities(std::string_view query, uint64_t top_k) const;

  // ---- Claims by entity and graph walks (store_graph_queries.cc) ----
  // The entity id is normalised and resolved to its alias root (read-only
  // lookups: a query never changes the alias table); outgoing_causal_edges
  // alone skips the resolution. Ids read from claims are used as stored.
  // Never guarded, never an error; each keeps the order its back end gives.

  // The visible claims of the root's alias group, member by member in the
  // group's order, each member's in insertion order, a claim joining two
  // members once, that match the filters (an absent filter matches all);
  // the first `limit` (0: all). The confidence test differs on purpose: LMDB
  // keeps confidence >= min_confidence, never a NaN; in memory only a claim
  // whose confidence is below min_confidence fails (NaN on either side
  // passes).
  std::vector<Claim> claims_for(std::string_view entity_id,
                                std::optional<std::string_view> predicate_type,
                                std::optional<std::string_view> source_type,
                                double min_confidence, uint64_t limit) const;
  // claims_for without a limit, then, with include_inverse, each of those
  // claims whose object is the root and whose predicate has an inverse, read
  // backwards (id "inv:" + its id, method "inverse_derived"), unless that
  // triple of ids is already listed (model/inverse_claims.h).
  std::vector<Claim> claims_for_with_inverse(std::string_view entity_id,
                                             std::optional<std::string_view> predicate_type,
                                             std::optional<std::string_view> source_type,
                                             double min_confidence, bool include_inverse) const;
  // The visible claims met breadth first from the alias group, level by
  // level up to max_depth (depth from 1); a claim is listed once per level,
  // and again one level later when it led to a new entity. Hidden claims
  // are not followed. Order within a level: the back end's.
  std::vector<ClaimAtDepth> bfs_claims(std::string_view entity_id, uint64_t max_depth) const;
  // Distinct neighbour ids, in no fixed order. LMDB lists every adjacent id
  // of the alias root (get_adjacency_list); in memory, the far ends of the
  // root's own visible claims (a claim whose subject is in the group gives
  // its object, else its subject; a claim from the root to itself gives the
  // root).
  std::vector<std::string> neighbors(std::string_view entity_id) const;
  // Whether the roots of the two ids are equal or at most max_depth hops
  // apart, over every stored claim (no visibility rule).
  bool path_exists(std::string_view entity_a, std::string_view entity_b,
                   uint64_t max_depth) const;
  // The two ends of every stored claim joining two different ids, linked
  // both ways, ids as stored; no visibility rule (LMDB leaves out ids over
  // its key limit and keeps purged claims).
  AdjacencyList get_adjacency_list() const;
  // The edges (object, predicate, confidence) of the claims with the entity
  // as subject and a predicate in the set. Differs by back end: LMDB uses
  // the id as given and reads its causal index, where every edge has
  // confidence kCausalAdjConfidence and nothing is hidden, and only when
  // that holds none of the predicates for the id, the claims not hidden by
  // a tombstone (the namespace filter does not apply). In memory the id is
  // normalised (not resolved) and its visible claims are read, in insertion
  // order.
  std::vector<CausalEdge> outgoing_causal_edges(
      std::string_view entity_id, const std::unordered_set<std::string>& causal_predicates) const;
  // Entities two to min(max_depth, 5) causal hops from the alias root,
  // breadth first over each entity's outgoing_causal_edges, each listed once
  // with the predicate composed along the path that reached it first (a
  // path composing to "associated_with" ends there) and the product of that
  // path's confidences; one-hop targets are never listed
  // (model/causal_closure.h).
  std::vector<ClosureEntry> transitive_closure(
      std::string_view entity_id, const std::unordered_set<std::string>& causal_predicates,
      uint64_t max_depth) const;

  // ---- Graph analytics (store_graph_analytics.cc) ----
  // Computed in the facade over the back end's reads; never guarded, never
  // an error: a storage failure shows as fewer edges, nodes or rows.

  // Relations two causal hops from entity_id (used as given), see
  // graph/predict_causal.h.
  std::vector<CausalPrediction> predict_causal(
      std::string_view entity_id, const std::unordered_set<std::string>& causal_predicates,
      const PredicateComposition& composition, const PredicateOpposites& opposites,
      uint64_t max_intermediaries, uint64_t min_paths, uint64_t hub_max_claims) const;
  // Betweenness of every entity of the adjacency graph, see
  // graph/betweenness.h.
  BetweennessScores compute_betweenness_centrality(uint64_t sample_size, uint64_t seed,
                                                   bool adaptive, uint64_t max_nodes) const;

  // ---- Counter analytics and statistics (store_analytics.cc) ----
  // Never guarded, never an error: a storage failure gives the empty answer.
  // Ids are used as given: not normalised, not resolved. On LMDB the counts
  // read counters that hidden and purged claims stay in (and that
  // bulk-loaded claims never entered), and the per-entity counts,
  // find_contradictions and gap_analysis count only visible claims whenever
  // a namespace filter or a tombstone hides any; predicate_counts and
  // find_single_source_entities ignore the visibility rule. In memory every
  // answer is counted from the visible claims, but source_id_counts and
  // stats, which count every stored claim on both. Sorted rows come highest
  // count first; ties in the order the back end produces.

  // Claims per predicate id.
  CountMap predicate_counts() const;
  // Claims per source id.
  CountMap source_id_counts() const;
  // Over the claims naming the entity as subject or object (once when both):
  // the claims per predicate, and per source with their mean confidence.
  std::vector<PredicateCount> entity_predicate_counts(std::string_view entity_id) const;
  std::vector<SourceCount> entity_source_counts(std::string_view entity_id) const;
  // The directed (subject, object) pairs linked by claims of both
  // predicates, with counts and mean confidences, largest count_a + count_b
  // first.
  std::vector<Contradiction> find_contradictions(std::string_view pred_a,
                                                 std::string_view pred_b) const;
  // Entities of the type that have claims of some but not all expected
  // predicates, with those they lack, most missing first; at most `limit`
  // rows (0: all). Candidates are the entities a visible claim records with
  // the type as subject or object type; LMDB, while it reads its counters,
  // takes the ids created with the type instead, and counts a predicate
  // listed twice as missing twice (memory ignores repeats).
  std::vector<EntityGap> gap_analysis(std::string_view entity_type,
                                      std::span<const std::string> expected_predicates,
                                      uint64_t limit) const;
  // Entities whose claims all come from one source, at least min_claims of
  // them (a claim counted once per entity it names), in no fixed order.
  std::vector<std::string> find_single_source_entities(uint64_t min_claims) const;
  // Stored claims and entities, entities per type they were created with,
  // claims per predicate type and per source type (the reader slots are
  // reader_info's).
  StoreStats stats() const;

  // ---- Switches (store_switches.cc) ----

  // Claims outside these namespaces are hidden from queries; empty: none
  // hidden. Kept exactly as given.
  void set_namespace_filter(std::vector<std::string> namespaces);
  std::vector<std::string> get_namespace_filter() const;
  // Whether queries show tombstoned claims.
  void set_include_retracted(bool include);
  // Whether LMDB claim inserts and entity creations skip the counters and
  // claim summaries (rebuild_counters repairs them); nothing in memory.
  void set_bulk_load_mode(bool enabled);

  // ---- Metadata (store_metadata.cc) ----
  // Registrations replace the entry under their key; on LMDB they reach the
  // database at the next checkpoint or close.

  void register_predicate(std::string predicate_id, const JsonValue& constraints);
  void register_vocabulary(std::string ns, Vocabulary vocab);
  void register_payload_schema(std::string schema_id, const JsonValue& schema);
  // Namespace -> vocabulary, in place.
  const std::unordered_map<std::string, Vocabulary>& get_registered_vocabularies() const;
  // Id -> value; an entry whose stored text does not parse is left out.
  std::unordered_map<std::string, JsonValue> get_payload_schemas() const;
  std::unordered_map<std::string, JsonValue> get_predicate_constraints() const;

  // ---- Alias lookups (store_aliases.cc) ----
  // The id is normalised (normalize_entity_id) first. An id no alias claim
  // touched is its own root and its own one-member group. resolve and
  // get_alias_group shorten the paths they walk in memory; the shortened
  // table is written only with the next flush that has other changes.

  std::string resolve(std::string_view entity_id);
  std::string resolve_readonly(std::string_view entity_id) const;
  std::unordered_set<std::string> get_alias_group(std::string_view entity_id);
  std::unordered_set<std::string> get_alias_group_readonly(std::string_view entity_id) const;

  // ---- Merge (store_merge.cc) ----

  // Copies into this store, from the store directory at source_path: its
  // entities (upserted, created_at now), its claims whose ids are new here
  // (a repeated id keeps its first claim; a claim that cannot be written is
  // skipped and reported) and its status changes of the claims this store
  // then holds; then applies every source alias claim whose id this store
  // holds. Its alias table and registrations are not read. Returns the
  // number of claims written. A failure ends the merge; what was committed
  // before it stays (steps and failure texts: LmdbBackend::merge_from). A
  // read-only store refuses with ProvenanceError "cannot merge into a
  // read-only store" before anything is opened, then an in-memory store
  // with ProvenanceError "merge_from is only supported on LMDB backends".
  StoreResult<uint64_t> merge_from(const std::string& source_path);

  // ---- Maintenance (store_maintenance.cc) ----
  // purge_source, clear_aliases and rebuild_causal_adj refuse a read-only
  // store with ReadOnlyError, and so does the LMDB back end's compact; the
  // others run on it too (its environment is writable). Every stored claim
  // counts, whatever its status or namespace. Back-end errors pass through
  // unchanged. In memory each succeeds with nothing done: 0, false, no
  // reader slots, the alias table as it was.

  // Deletes the source's claims for good and returns how many. LMDB's other
  // indexes and counters keep naming them (lookups skip them, counts keep
  // them), and their sequence numbers are never given out again. When an
  // alias claim went, the alias table is rebuilt (clear_aliases).
  StoreResult<uint64_t> purge_source(std::string_view source_id);
  // Rebuilds the alias table from every stored same_as and not_same_as
  // claim, tombstoned ones included, replayed in insertion order, and
  // stores it.
  StoreResult<void> clear_aliases();
  // Recounts every counter table and rewrites the claim summaries.
  StoreResult<void> rebuild_counters();
  // Adds the causal index entry of every stored causal claim (none removed
  // first); returns the number of puts made.
  StoreResult<uint64_t> rebuild_causal_adj();
  // Fills the claims-per-predicate counter when it holds nothing; returns
  // the number of predicate ids it then holds.
  StoreResult<uint64_t> backfill_pred_id_counts();
  // Writes every claim's summary unless the first and the last claim both
  // have one; returns the number written (0 when skipped).
  StoreResult<uint64_t> backfill_claim_summaries();
  // Fills the per-entity and predicate-pair counters from the summaries
  // when they are empty; returns the number of summaries counted.
  StoreResult<uint64_t> backfill_analytics_counters();
  // Replaces the data file by a compacted copy; true when the file shrank.
  // Flushes first; refused while another store or process has the
  // environment open. A crash leaves the old file or the new one. It works
  // only on the store's own files: a "compact_tmp" that is a link or not a
  // directory is refused and left alone, and a reader that opened the
  // replaced file with the lock is refused (MDB_INVALID) rather than left
  // reading it.
  StoreResult<bool> compact();
  // Frees the reader slots of dead processes; returns how many.
  StoreResult<uint64_t> reader_check() const;
  // (reader slots in use, stale ones included; size of the reader table).
  std::pair<uint32_t, uint32_t> reader_info() const;

  // ---- Access for tests and maintenance ----

  StoreBackend& backend() { return backend_; }
  const StoreBackend& backend() const { return backend_; }

 private:
  Store(StoreBackend backend, uint64_t auto_checkpoint_every, bool read_only)
      : backend_(std::move(backend)),
        opened_in_generation_(lmdb::fork_generation()),
        auto_checkpoint_every_(auto_checkpoint_every),
        read_only_(read_only) {}

  // Calls `arms` with the back end held, as MemoryBackend& or LmdbBackend&
  // (const in const operations), and returns what it returns: a generic
  // lambda where both back ends answer alike, BackendArms (store_dispatch.h)
  // where they differ.
  template <typename Arms>
  decltype(auto) with_backend(Arms&& arms) {
    return std::visit([&](auto& held) -> decltype(auto) { return arms(*held); }, backend_);
  }
  template <typename Arms>
  decltype(auto) with_backend(Arms&& arms) const {
    return std::visit(
        [&](const auto& held) -> decltype(auto) { return arms(std::as_const(*held)); }, backend_);
  }

  // The visible claims listed under `key` in one claim index: the LMDB
  // index database, or the claim log's lookup for the same key.
  using LmdbIndexField = lmdb::Dbi LmdbDatabases::*;
  using ClaimLogLookup = ClaimLog::ClaimRefs (ClaimLog::*)(std::string_view) const;
  std::vector<Claim> claims_by_key(LmdbIndexField lmdb_index, ClaimLogLookup memory_lookup,
                                   std::string_view key) const;
  ClaimRows claims_by_key_rows(LmdbIndexField lmdb_index, ClaimLogLookup memory_lookup,
                               std::string_view key) const;

  // Stores the registered metadata now (LMDB only: memory metadata is never
  // written); a failed write is left to the next flush.
  void persist_registration();

  StoreBackend backend_;
  // The fork generation the store was made in.
  uint64_t opened_in_generation_;
  // A file close removes; nothing sets it today.
  std::optional<std::filesystem::path> lock_path_;
  // Handed to the in-memory back end's inserts, which checkpoint once their
  // write-ahead log holds this many frames (0: never). 1000 from open, which
  // the LMDB back end does not use; 0 otherwise.
  uint64_t auto_checkpoint_every_;
  bool read_only_;
};

}  // namespace quorix

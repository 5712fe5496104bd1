// LmdbAliasState: an LMDB store's alias table in memory and what the store
// knows of the table stored in meta_blobs; the one place that changes
// either. Everything else reads the table (table(), the lookups) and calls
// the operations below.
//
// The invariant it keeps: the stored table always equals a replay of the
// stored alias claims (same_as, not_same_as) in seq order, with merge_from's
// re-applications at their places. "aliases_next_seq" says that every alias
// claim below it is in the table and none from it on. Several stores
// (objects of one process, or processes) may write one directory, each with
// a table of its own in memory, so a flush cannot just store its own table
// under its own counter: a claim that another store committed meanwhile
// would be below the mark and missing from the table, and a purge may have
// taken claims out. The flush rule, run inside the flush's write
// transaction (which holds LMDB's writer lock and sees every committed
// claim), stores instead the stored table with the alias claims from its
// mark to the end of claims replayed onto it; with no table, a table
// without a mark or one that does not decode, every stored alias claim
// replayed onto an empty table. The result is stored with the end of claims
// as its mark, and adopted. A re-application whose place lies before the
// stored table's mark (another store flushed since) goes in first.
//
// The shortcut, for the common single-writer case: when the stored table is
// still the one this store last loaded or stored (same mark, same bytes by
// length and hash), no claim was written since except by this store (its
// chunks were numbered one after another from the end it had seen, and the
// end of claims is where its last chunk ended) and none was purged (claims
// holds as many entries as this store's writes make), the rule's replay
// would give this store's own table, and that is stored without reading a
// claim.
//
// The operations, in the order a store meets them: load at open (then
// mark_kept_table on a normal open); after each committed chunk,
// note_own_claims and then, unless the chunk's caller replays the alias
// claims itself, apply for each written claim; reapply for merge_from;
// store_settled inside a flush's write transaction and adopt once it has
// committed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/lmdb/env/lmdb_txn.h"
#include "backend/lmdb/lmdb_backend.h"
#include "model/aliases/union_find.h"
#include "model/base/store_error.h"
#include "model/records/claim.h"

namespace quorix {

// The stored alias table as one store saw it: whether an "aliases" blob was
// there, its "aliases_next_seq" mark, and the blob's length and hash, so
// that a later look can tell whether anyone has stored or deleted it since.
struct AliasStamp {
  bool stored = false;
  std::optional<uint64_t> mark;
  uint64_t size = 0;
  uint64_t hash = 0;
  bool operator==(const AliasStamp&) const = default;
};

// What a store knows of the stored alias table and of the claims since.
// While `sole_end` holds a number, the store's own table is what the flush
// rule would compute from the table of `stamp`: that table with every alias
// claim from its mark up to sole_end replayed (at open), then the store's
// own claims from sole_end on (each of its chunks moves sole_end past the
// chunk when the chunk began right at it). Another store's claim below the
// chunk, or a chunk numbered past sole_end, empties it until the next flush.
struct AliasSync {
  AliasStamp stamp;
  std::optional<uint64_t> sole_end;
  uint64_t claim_count = 0;  // entries of claims then, plus this store's writes since
};

class LmdbAliasState {
 public:
  // What store_settled put under "aliases", for adopt once the flush has
  // committed.
  struct Settled {
    // Own: the shortcut stored this store's own table; Replayed: the flush
    // rule's replay, `replayed`, was stored.
    enum class Table : uint8_t { Own, Replayed };
    Table table = Table::Own;
    UnionFind replayed;
    AliasSync sync;  // what the store knows once the table is adopted
  };

  // ---- Opening ----

  // The state of a store opening in `txn`, whose counter is `next_seq`: the
  // stored table brought up to the claims (it lags behind them when the
  // store was not flushed after its last alias claims: a crash, or a store
  // let go without close). A table stored before marks existed is taken as
  // it is: which claims it holds is unknown, and replaying claims it already
  // holds would undo later not_same_as splits. Replayed claims mark the
  // table dirty unless `read_only`, so that the next flush stores it (until
  // then a crash just replays them again); a read-only store keeps them in
  // memory. Errors: those of the reads ("get meta", "read alias claims").
  static StoreResult<LmdbAliasState> load(const LmdbBackend& backend, const lmdb::Txn& txn,
                                          uint64_t next_seq, bool read_only);
  // On a normal open, once the store holds its environment: a table that
  // load took as it is gets "aliases_next_seq" = next_seq in a write
  // transaction of its own, so that claims written from now on are replayed
  // after a crash; unless another store has stored a mark by now. Errors:
  // "begin_write", "get meta", "put", "commit".
  StoreResult<void> mark_kept_table(const LmdbBackend& backend);

  // ---- The table ----

  const UnionFind& table() const { return table_; }
  // Changed since the table was last loaded or stored.
  bool dirty() const { return dirty_; }
  // The lookups that compress paths. The shortened links are an
  // optimisation, not a change worth a write: they mark nothing dirty.
  std::string find(const std::string& entity_id) { return table_.find(entity_id); }
  UnionFind::MemberSet group(const std::string& entity_id) { return table_.group(entity_id); }

  // ---- Claims ----

  // After a chunk numbered first_seq .. end_seq - 1 committed `written`
  // claims: keeps the sync's sole_end and its count.
  void note_own_claims(uint64_t first_seq, uint64_t end_seq, uint64_t written);
  // The alias hook (model/aliases/alias_hook.h) for a committed claim; an
  // alias claim marks the table dirty.
  void apply(const Claim& claim);
  // merge_from's re-application: the alias predicate of a source claim this
  // store already held, applied as apply does and kept until the next flush
  // stores the table, which replays it after the stored alias claims
  // numbered below `before_seq` and before the others.
  void reapply(const Claim& claim, uint64_t before_seq);

  // ---- Flushing ----

  // Inside the flush's write transaction: puts under "aliases" the table the
  // flush rule gives (the shortcut, or the replay from the stored mark with
  // the re-applications; for Rebuild, every stored alias claim replayed onto
  // an empty table, without them) and the end of claims under
  // "aliases_next_seq". Changes nothing here. Errors: those of the reads
  // ("get next_seq", "claims last", "get meta", "read alias claims"), then
  // "put".
  StoreResult<Settled> store_settled(const LmdbBackend& backend, lmdb::WriteTxn& txn,
                                     LmdbBackend::AliasFlush aliases_flush) const;
  // Once that flush has committed with "next_seq" = flushed_seq: the table
  // stored becomes this store's, clean, and the re-applications are dropped.
  void adopt(Settled settled, uint64_t flushed_seq);

  // Test seam: puts `table` in place of this store's table without marking
  // it dirty, as a table no stored claim backs.
  void replace_table_for_testing(UnionFind table) { table_ = std::move(table); }

 private:
  UnionFind table_;
  AliasSync sync_;
  // merge_from's re-applications, in pass order.
  std::vector<ReappliedAlias> reapplied_;
  bool dirty_ = false;
  // load took a table stored without a mark as it is; mark_kept_table marks it.
  bool kept_unmarked_ = false;
};

}  // namespace quorix

// Writing a chunk of claims in one write transaction: the engine of
// insert_claim (a chunk of one) and insert_claims_batch.
//
// Contract of write():
// - Claims whose claim_id is already stored are skipped silently.
// - Every other claim is written whole or not at all. A claim that fails is
//   listed in `failures`, leaves no entry behind and takes no sequence
//   number; the written claims get consecutive numbers from
//   LmdbBackend::next_free_seq.
// - A failed claim carries the first of these it meets (ProvenanceErrors
//   "<context>: <cause>"):
//   1. before anything is written, the first step of its plan
//      (lmdb_claim_plan.h, in plan order) whose key or value LMDB would
//      refuse, with the step's put context (claim_put_context: "put
//      claim_id_idx", "put counter", ...) before LMDB's MDB_BAD_VALSIZE
//      text, or whose counter cannot be read, with that counter's error
//      (lmdb_counters.h);
//   2. a put LMDB fails while the index and counter entries go in (a full
//      map, an I/O error), with that put's context; the databases are
//      written in this order: the seq indexes, adjacency_idx, causal_adj,
//      the counters. A failed causal_adj put is passed over; when LMDB then
//      refuses the claim's timestamp_idx put too (the failure ended the
//      transaction), the claim fails with that put;
//   3. a stored value that cannot be encoded, with the codec's error;
//   4. a failed put of its value: "put claims", then "put claim_summaries".
// - After a good commit, next_seq moves past the last written claim and the
//   store notes its own claims (LmdbAliasState::note_own_claims); then, with
//   AliasHook::Run, the alias hook (LmdbBackend::apply_alias_predicate) runs
//   for each written claim in order.
// - A write transaction that cannot begin, a chunk that cannot commit, or
//   a chunk that would pass the last sequence number stops the chunk:
//   nothing of it stays and next_seq is unchanged.
//
// How: every claim is planned (lmdb_claim_plan.h) and checked against
// LMDB's size limits, and every counter key the chunk touches is read once,
// so that the failures that can be foreseen are found before anything is
// written. Then the index entries go in database by database in key order,
// each database's through one cursor (lmdb_write_cursor.h), and each counter
// key once, its additions folded in claim order: the same
// bytes, float sums included, as one increment per claim, with far fewer
// page visits. The compressed values go in last, appended in sequence order, with
// the summaries. Everything runs on the caller's thread: the store starts
// no threads of its own. A failure that only LMDB can report (a full map,
// an I/O error) aborts the transaction, and the chunk is written again without the claim it hit; a
// second full map in one chunk ends the chunk like a failed commit, since
// writing yet again would hit it again.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backend/lmdb/layout/lmdb_claim_plan.h"
#include "backend/lmdb/layout/lmdb_counters.h"
#include "backend/lmdb/layout/lmdb_key_arena.h"
#include "backend/lmdb/lmdb_backend.h"

namespace quorix {

// A claim's id and its position in the claims it came from.
struct ClaimIdAt {
  uint64_t prefix;  // the radix sort's scratch
  std::string_view id;
  size_t claim;
};

// The ids of `claims` in byte order, equal ids in input order (a stable
// radix sort: cheaper than hashing each id, and lookups in this order walk
// the index pages in order).
std::vector<ClaimIdAt> claim_ids_in_key_order(std::span<const Claim> claims);

// The claims of `claims` whose claim_id has no entry in `claim_id_idx` as
// `txn` sees it, in input order; a failed lookup counts as no entry.
std::vector<const Claim*> filter_unindexed_claims(std::span<const Claim> claims,
                                                  lmdb::Dbi claim_id_idx, const lmdb::Txn& txn);

struct ClaimFailure {
  size_t index;  // position in the chunk
  StoreError error;
};

struct ChunkResult {
  // SeqExhausted: the chunk's claims cannot all be numbered (lmdb_seq.h).
  enum class Stop : uint8_t { None, Begin, SeqExhausted, Commit };

  std::vector<ClaimFailure> failures;  // in chunk order
  uint64_t written = 0;                // committed claims
  std::vector<uint32_t> written_at;    // their chunk positions, in seq order
  uint64_t first_seq = 0;              // the seq of written_at[0]; the rest follow it
  Stop stop = Stop::None;
  std::string stop_reason;  // the error text of the stop
};

// Whether the writer runs the alias hook for the claims it commits. The
// inserts do; merge_from applies the alias predicates itself, in pass
// order and together with those of the claims the store already held.
enum class AliasHook : uint8_t { Run, Skip };

// Reuses its buffers from one chunk to the next; one writer per thread.
class ClaimChunkWriter {
 public:
  ClaimChunkWriter(LmdbBackend& backend, AliasHook alias_hook)
      : backend_(backend), alias_hook_(alias_hook) {}

  ChunkResult write(std::span<const Claim> chunk);

 private:
  // `prefix` is sort_by_key's (lmdb_key_sort.h).
  struct SeqEntry {  // db[key] += the claim's seq
    uint64_t prefix;
    std::string_view key;
    uint32_t claim;
  };
  struct PairEntry {  // db[key] += value
    uint64_t prefix;
    std::string_view key;
    std::string_view value;
    uint32_t claim;
  };
  struct CountEntry {  // one claim's addition to a counter key
    uint64_t prefix;
    std::string_view key;
    uint32_t claim;
    uint8_t step;
  };
  struct CountGroup {  // the entries [begin, end) of one key, and its stored value
    uint32_t begin;
    uint32_t end;
    ConfPair stored;
  };
  struct PendingFailure {
    uint32_t claim;
    RefusedStep refused;
  };
  struct EncodedClaim {
    std::string stored;   // the stored claim value
    std::string summary;  // the encoded ClaimSummary, unless in bulk-load mode
    std::optional<StoreError> error;
  };
  // A put that LMDB refused while the chunk was being written.
  struct LmdbFailure {
    uint32_t claim;
    StoreError error;
    int cause;  // LMDB's code for the put that failed
  };
  enum class Attempt { Done, Again };

  Attempt attempt(std::span<const Claim> chunk, ChunkResult& result);
  void plan_claims(std::span<const Claim> chunk, size_t max_key_bytes);
  void read_counters(const lmdb::Txn& txn);
  void settle_foreseen_failures(ChunkResult& result);
  void number_claims(uint64_t first_seq);
  void encode_values(std::span<const Claim> chunk);
  // False when a value failed to compress: that claim fails, but the
  // chunk's entries are in the transaction already.
  bool settle_encoding_failures(ChunkResult& result);
  std::optional<LmdbFailure> write_values(lmdb::WriteTxn& txn);
  std::optional<LmdbFailure> write_indexes(lmdb::WriteTxn& txn, std::span<const Claim> chunk);
  std::optional<LmdbFailure> write_counters(lmdb::WriteTxn& txn, std::span<const Claim> chunk);
  Attempt recover(lmdb::WriteTxn& txn, LmdbFailure failure, ChunkResult& result);
  bool claims_left() const;
  void fail(uint32_t claim, StoreError error, ChunkResult& result);

  LmdbBackend& backend_;
  const AliasHook alias_hook_;
  KeyArena arena_;
  std::vector<uint32_t> candidates_;  // chunk positions not stored and not failed yet
  std::vector<uint8_t> excluded_;     // per chunk position: failed
  std::vector<uint64_t> seq_of_;      // per chunk position
  std::array<std::vector<SeqEntry>, kClaimDbCount> seq_entries_;
  std::array<std::vector<PairEntry>, kClaimDbCount> pair_entries_;
  std::array<std::vector<CountEntry>, kClaimDbCount> count_entries_;
  std::array<std::vector<CountGroup>, kClaimDbCount> count_groups_;
  std::vector<SeqEntry> seq_scratch_;
  std::vector<PairEntry> pair_scratch_;
  std::vector<CountEntry> count_scratch_;
  std::vector<PendingFailure> pending_;
  std::vector<uint32_t> numbered_;     // chunk positions to write, in seq order
  std::vector<EncodedClaim> encoded_;  // per numbered_ entry
  uint64_t end_seq_ = 0;  // the sequence number after the last written claim
  bool map_full_seen_ = false;
};

}  // namespace quorix

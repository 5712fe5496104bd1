// The entries one claim writes, as an ordered list of steps: the single
// statement of which keys a claim puts where, under which conditions and
// with which cuts. LmdbBackend::write_claim performs the steps one by one;
// the chunk writer (lmdb_claim_chunk.h) checks them all first and then
// applies a whole chunk's steps grouped by database.
//
// Step order and conditions (seq = the claim's sequence number):
//   claims[seq] = stored claim value
//   claim_id_idx[claim_id] = seq; content_id_idx, entity_claims_idx[subject]
//   += seq; object entries (entity_claims_idx, adjacency_idx both ways) when
//   the object id has at most kMaxKeyBytes and differs from the subject;
//   causal_adj[subject 0x1F predicate] += object for causal-adjacency
//   predicates when object and key have at most kMaxKeyBytes;
//   timestamp_idx, source_idx, predicate_idx += seq; namespace_idx and
//   project_idx when not empty.
//   Bulk-load mode stops here. Otherwise the three type/id counts (when
//   their key is not empty), claim_summaries[seq], entity_pred_counts for
//   subject and (cut to kMaxKeyBytes) object, entity_src_counts for subject
//   and (cut to kMaxSrcObjectBytes) object, and pred_pair_counts for the
//   whole key cut to kMaxPairKeyBytes. Object counter keys only when the
//   object differs from the subject. Ids enter keys exactly as held.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "backend/lmdb/layout/lmdb_databases.h"
#include "backend/lmdb/layout/lmdb_key_arena.h"
#include "model/base/store_error.h"
#include "model/records/claim.h"

namespace quorix {

// The databases a claim writes.
enum class ClaimDb : uint8_t {
  Claims,
  ClaimIdIdx,
  ContentIdIdx,
  EntityClaimsIdx,
  AdjacencyIdx,
  CausalAdj,
  TimestampIdx,
  SourceIdx,
  PredicateIdx,
  NamespaceIdx,
  ProjectIdx,
  PredTypeCounts,
  PredIdCounts,
  SrcTypeCounts,
  ClaimSummaries,
  EntityPredCounts,
  EntitySrcCounts,
  PredPairCounts,
};
inline constexpr size_t kClaimDbCount = 18;

lmdb::Dbi claim_db_handle(const LmdbDatabases& dbs, ClaimDb db);
// The context naming a failed put into `db` ("put claims", ...); counters
// name their own steps (lmdb_counters.h).
std::string_view claim_put_context(ClaimDb db);

enum class ClaimStepKind : uint8_t {
  StoredClaim,  // db[seq] = the stored claim value
  Index,        // db[key] += value
  SeqIndex,     // db[key] = seq (or += seq with sorted duplicates)
  CausalIndex,  // causal_adj[key] += value; a failure of this put is ignored
  Count,        // increment_counter(db, key)
  ConfCount,    // increment_conf_counter(db, key, claim confidence)
  Summary,      // db[seq] = the encoded ClaimSummary
};

struct ClaimStep {
  ClaimStepKind kind;
  ClaimDb db;
  std::string_view key;    // unused for StoredClaim and Summary
  std::string_view value;  // Index and CausalIndex only
};

class ClaimPlan {
 public:
  static constexpr size_t kMaxSteps = 22;

  // Keys are views of `claim` or of bytes in `arena`; both must outlive the
  // plan's use.
  ClaimPlan(const Claim& claim, bool bulk_load_mode, KeyArena& arena);

  std::span<const ClaimStep> steps() const { return {steps_.data(), size_}; }

 private:
  void add(ClaimStepKind kind, ClaimDb db, std::string_view key = {},
           std::string_view value = {}) {
    steps_[size_++] = {kind, db, key, value};
  }

  std::array<ClaimStep, kMaxSteps> steps_;
  size_t size_ = 0;
};

// timestamp_idx key: the two's-complement bits, 8 bytes big-endian.
std::array<char, 8> timestamp_key(int64_t timestamp);

struct RefusedStep {
  size_t step;  // index into ClaimPlan::steps()
  StoreError error;
};

// LMDB refuses a key that is empty or longer than `max_key_bytes`, and, in
// a database with sorted duplicates, a value longer than that. The first
// step of `plan` it would refuse, with the error write_claim fails with
// there (LMDB's own MDB_BAD_VALSIZE text behind the step's context); none
// when every step fits. Such a refusal leaves the transaction usable, and
// write_claim ignores it at the causal_adj step, so that step never fails.
std::optional<RefusedStep> first_refused_step(const ClaimPlan& plan, size_t max_key_bytes);

}  // namespace quorix

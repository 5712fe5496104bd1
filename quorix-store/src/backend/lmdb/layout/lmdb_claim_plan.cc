/*
 * Builds the ordered list of puts one claim makes, and checks that list against LMDB's key limit
 * before anything is written. A table indexed by ClaimDb gives each database its handle member in
 * LmdbDatabases and the context its failed put reports, so a step only has to name its ClaimDb.
 * The constructor fills the steps from the claim's ids and copies composite and timestamp keys
 * into the caller's arena. first_refused_step then walks the steps in order.
 */
#include "backend/lmdb/layout/lmdb_claim_plan.h"

#include <lmdb.h>

#include "backend/lmdb/env/lmdb_error.h"
#include "backend/lmdb/layout/lmdb_constants.h"
#include "backend/lmdb/layout/lmdb_counters.h"
#include "backend/lmdb/layout/lmdb_key_cut.h"
#include "model/base/predicates.h"

namespace quorix {
namespace {

// Pairs a pointer to a handle member, read through dbs.* in claim_db_handle, with the put context;
// the empty context of causal_adj makes first_refused_step skip it.
struct ClaimDbInfo {
  lmdb::Dbi LmdbDatabases::*handle;
  std::string_view put_context;
};

// Indexed by ClaimDb.
constexpr std::array<ClaimDbInfo, kClaimDbCount> kClaimDbs = {{
    {&LmdbDatabases::claims, "put claims"},
    {&LmdbDatabases::claim_id_idx, "put claim_id_idx"},
    {&LmdbDatabases::content_id_idx, "put content_id_idx"},
    {&LmdbDatabases::entity_claims_idx, "put entity_claims_idx"},
    {&LmdbDatabases::adjacency_idx, "put adjacency_idx"},
    {&LmdbDatabases::causal_adj, {}},  // never reported: its failure is ignored
    {&LmdbDatabases::timestamp_idx, "put timestamp_idx"},
    {&LmdbDatabases::source_idx, "put source_idx"},
    {&LmdbDatabases::predicate_idx, "put predicate_idx"},
    {&LmdbDatabases::namespace_idx, "put namespace_idx"},
    {&LmdbDatabases::project_idx, "put project_idx"},
    {&LmdbDatabases::pred_type_counts, "put counter"},
    {&LmdbDatabases::pred_id_counts, "put counter"},
    {&LmdbDatabases::src_type_counts, "put counter"},
    {&LmdbDatabases::claim_summaries, "put claim_summaries"},
    {&LmdbDatabases::entity_pred_counts, "put counter"},
    {&LmdbDatabases::entity_src_counts, "put conf counter"},
    {&LmdbDatabases::pred_pair_counts, "put conf counter"},
}};

// The cast relies on kClaimDbs listing its entries in ClaimDb's declaration order, one for each of
// the kClaimDbCount values.
const ClaimDbInfo& info(ClaimDb db) { return kClaimDbs[static_cast<size_t>(db)]; }

}  // namespace

lmdb::Dbi claim_db_handle(const LmdbDatabases& dbs, ClaimDb db) { return dbs.*info(db).handle; }

std::string_view claim_put_context(ClaimDb db) { return info(db).put_context; }

// Writes the lowest byte last: 258 gives 00 00 00 00 00 00 01 02, so byte order matches numeric
// order for non-negative timestamps.
std::array<char, 8> timestamp_key(int64_t timestamp) {
  auto bits = static_cast<uint64_t>(timestamp);
  std::array<char, 8> out;
  for (int i = 7; i >= 0; --i, bits >>= 8) out[i] = static_cast<char>(bits & 0xff);
  return out;
}

ClaimPlan::ClaimPlan(const Claim& claim, bool bulk_load_mode, KeyArena& arena) {
  const std::string_view subject = claim.subject.id;
  const std::string_view object = claim.object.id;
  const std::string_view predicate = claim.predicate.id;
  const std::string_view source = claim.provenance.source_id;
  // These two flags decide whether the object gets its own entity and adjacency entries; an object
  // longer than kMaxKeyBytes loses those entries but still gets cut counter keys below.
  const bool distinct_object = object != subject;
  const bool object_fits = object.size() <= kMaxKeyBytes;

  add(ClaimStepKind::StoredClaim, ClaimDb::Claims);
  add(ClaimStepKind::SeqIndex, ClaimDb::ClaimIdIdx, claim.claim_id);
  add(ClaimStepKind::SeqIndex, ClaimDb::ContentIdIdx, claim.content_id);
  add(ClaimStepKind::SeqIndex, ClaimDb::EntityClaimsIdx, subject);
  if (object_fits && distinct_object) {
    add(ClaimStepKind::SeqIndex, ClaimDb::EntityClaimsIdx, object);
    add(ClaimStepKind::Index, ClaimDb::AdjacencyIdx, subject, object);
    add(ClaimStepKind::Index, ClaimDb::AdjacencyIdx, object, subject);
  }
  // The causal key is skipped, not cut, when too long: a cut key would file
  // the edge under another subject or predicate.
  if (object_fits && subject.size() + 1 + predicate.size() <= kMaxKeyBytes &&
      is_causal_adj_predicate(predicate)) {
    // Example: a 300-byte subject and a 200-byte predicate give 501 bytes, which is over 490, so
    // no causal step is added.
    add(ClaimStepKind::CausalIndex, ClaimDb::CausalAdj,
        arena.join({subject, predicate}, kKeySeparator), object);
  }
  // The 8 timestamp bytes live on this stack frame, so the key stays valid after the constructor
  // returns only because it is copied into the arena.
  const auto timestamp = timestamp_key(claim.timestamp);
  add(ClaimStepKind::SeqIndex, ClaimDb::TimestampIdx,
      arena.copy({timestamp.data(), timestamp.size()}));
  add(ClaimStepKind::SeqIndex, ClaimDb::SourceIdx, source);
  add(ClaimStepKind::SeqIndex, ClaimDb::PredicateIdx, predicate);
  if (!claim.namespace_.empty()) add(ClaimStepKind::SeqIndex, ClaimDb::NamespaceIdx, claim.namespace_);
  const auto& project = claim.provenance.project;
  if (project && !project->empty()) add(ClaimStepKind::SeqIndex, ClaimDb::ProjectIdx, *project);
  // Bulk-load mode keeps only the index steps: with every condition met that is 13 steps, against
  // 22 without it.
  if (bulk_load_mode) return;

  if (!claim.predicate.predicate_type.empty()) {
    add(ClaimStepKind::Count, ClaimDb::PredTypeCounts, claim.predicate.predicate_type);
  }
  if (!predicate.empty()) add(ClaimStepKind::Count, ClaimDb::PredIdCounts, predicate);
  if (!claim.provenance.source_type.empty()) {
    add(ClaimStepKind::Count, ClaimDb::SrcTypeCounts, claim.provenance.source_type);
  }
  add(ClaimStepKind::Summary, ClaimDb::ClaimSummaries);
  add(ClaimStepKind::Count, ClaimDb::EntityPredCounts,
      arena.join({subject, predicate}, kKeySeparator));
  if (distinct_object) {
    add(ClaimStepKind::Count, ClaimDb::EntityPredCounts,
        arena.join({cut_to_char_boundary(object, kMaxKeyBytes), predicate}, kKeySeparator));
  }
  add(ClaimStepKind::ConfCount, ClaimDb::EntitySrcCounts,
      arena.join({subject, source}, kKeySeparator));
  if (distinct_object) {
    add(ClaimStepKind::ConfCount, ClaimDb::EntitySrcCounts,
        arena.join({cut_to_char_boundary(object, kMaxSrcObjectBytes), source}, kKeySeparator));
  }
  // Only the joined key is cut, so a long subject or object loses the key's tail rather than the
  // whole step; with every branch taken this is the 22nd step, which fills kMaxSteps.
  add(ClaimStepKind::ConfCount, ClaimDb::PredPairCounts,
      cut_to_char_boundary(arena.join({predicate, subject, object}, kKeySeparator),
                           kMaxPairKeyBytes));
}

std::optional<RefusedStep> first_refused_step(const ClaimPlan& plan, size_t max_key_bytes) {
  const auto steps = plan.steps();
  for (size_t i = 0; i < steps.size(); ++i) {
    const ClaimStep& step = steps[i];
    // An empty key is refused too, so an empty claim_id or source id stops the claim at its
    // SeqIndex step.
    const bool key_refused = !lmdb_accepts_key(step.key, max_key_bytes);
    std::string_view context;
    switch (step.kind) {
      case ClaimStepKind::StoredClaim:
      case ClaimStepKind::Summary:
      // StoredClaim and Summary steps carry no key, and write_claim ignores a refused causal put,
      // so none of these three can refuse the claim.
      case ClaimStepKind::CausalIndex:
        break;
      case ClaimStepKind::SeqIndex:
        if (key_refused) context = claim_put_context(step.db);
        break;
      case ClaimStepKind::Index:
        // Index steps write databases with sorted duplicates, which limit
        // values like keys.
        if (key_refused || step.value.size() > max_key_bytes) context = claim_put_context(step.db);
        break;
      case ClaimStepKind::Count:
      case ClaimStepKind::ConfCount:
        // Counter keys are never empty (empty type keys are skipped, the
        // others hold a separator); a long one reads as absent, and the
        // write refuses it.
        if (key_refused) context = claim_put_context(step.db);
        break;
    }
    // Returns the step's index in plan order with LMDB's MDB_BAD_VALSIZE text behind the context,
    // for example "put source_idx" for a source id longer than max_key_bytes.
    if (!context.empty()) return RefusedStep{i, lmdb_error_with_context(context, MDB_BAD_VALSIZE)};
  }
  return std::nullopt;
}

}  // namespace quorix

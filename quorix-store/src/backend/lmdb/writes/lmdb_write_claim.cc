// One claim into every database, step by step, inside the caller's write
// transaction.
#include "backend/lmdb/env/lmdb_error.h"
#include "backend/lmdb/layout/lmdb_claim_plan.h"
#include "backend/lmdb/layout/lmdb_counters.h"
#include "backend/lmdb/layout/lmdb_seq.h"
#include "backend/lmdb/lmdb_backend.h"
#include "model/records/claim_summary.h"
#include "model/records/stored_claim.h"

namespace quorix {

// Runs the steps of a ClaimPlan in order inside the caller's transaction and never commits or
// aborts it, so after an error the earlier puts are still in txn (the test shows claims and
// claim_id_idx present) and the caller decides whether to abort.
StoreResult<void> LmdbBackend::write_claim(lmdb::WriteTxn& txn, uint64_t seq,
                                           const Claim& claim) const {
  // Encoding happens before any put, so an encoding error writes nothing.
  auto stored = encode_stored_claim(claim);
  if (!stored) return unexpected(std::move(stored).error());
  // Declared before plan, so the arena the plan is built over outlives it.
  KeyArena arena;
  const ClaimPlan plan(claim, bulk_load_mode, arena);
  // The same sequence key is the key in the claims and summary databases and the value in the
  // SeqIndex steps.
  const SeqBytes seq_key(seq);
  for (const ClaimStep& step : plan.steps()) {
    const lmdb::Dbi db = claim_db_handle(dbs, step.db);
    int rc = 0;
    switch (step.kind) {
      case ClaimStepKind::StoredClaim:
        rc = txn.put(db, seq_key, *stored);
        break;
      case ClaimStepKind::Index:
        rc = txn.put(db, step.key, step.value);
        break;
      case ClaimStepKind::SeqIndex:
        rc = txn.put(db, step.key, seq_key);
        break;
      case ClaimStepKind::CausalIndex:
        (void)txn.put(db, step.key, step.value);
        break;
      case ClaimStepKind::Count:
        // Counter errors are returned as they are, without the put context added below.
        if (auto counted = increment_counter(txn, db, step.key); !counted) return counted;
        break;
      case ClaimStepKind::ConfCount:
        if (auto counted = increment_conf_counter(txn, db, step.key, claim.confidence); !counted) {
          return counted;
        }
        break;
      case ClaimStepKind::Summary:
        rc = txn.put(db, seq_key, encode_record(ClaimSummary::from_claim(claim)));
        break;
    }
    // rc stays 0 for the causal and counter steps, so only the put steps reach this check.
    if (rc != 0) return unexpected(lmdb_error_with_context(claim_put_context(step.db), rc));
  }
  return {};
}

}  // namespace quorix

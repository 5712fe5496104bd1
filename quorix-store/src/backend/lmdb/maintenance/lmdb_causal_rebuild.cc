// rebuild_causal_adj: the causal_adj entry of every stored causal claim,
// found through predicate_idx under each causal-adjacency predicate, put
// again (a pair already present stays once). The entries and their length
// limits are those of the write path (lmdb_claim_plan.h). All pairs are
// collected in one read transaction, then written in chunks of
// tuning.claim_chunk, each committed on its own.
//
// Claims that cannot be read or decoded, and failed puts, are passed over.
// Contexts: "rebuild read", "rebuild write", "rebuild commit".
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/lmdb/env/lmdb_error.h"
#include "backend/lmdb/layout/lmdb_claim_plan.h"
#include "backend/lmdb/layout/lmdb_dup_collect.h"
#include "backend/lmdb/lmdb_backend.h"
#include "model/base/predicates.h"

namespace quorix {
namespace {

struct CausalEntry {
  std::string key;  // subject 0x1F predicate
  std::string object;
};

// The causal_adj entry the write path gives `claim`, if any.
std::optional<CausalEntry> causal_entry(const Claim& claim) {
  KeyArena arena;
  const ClaimPlan plan(claim, /*bulk_load_mode=*/true, arena);
  for (const ClaimStep& step : plan.steps()) {
    if (step.kind == ClaimStepKind::CausalIndex) {
      return CausalEntry{std::string(step.key), std::string(step.value)};
    }
  }
  return std::nullopt;
}

}  // namespace

StoreResult<uint64_t> LmdbBackend::rebuild_causal_adj() {
  if (read_only) return unexpected(StoreError::read_only());
  const lmdb::Environment& environment = require_env();
  std::vector<CausalEntry> entries;
  {
    auto txn = environment.begin_read();
    if (!txn) return unexpected(lmdb_error_with_context("rebuild read", txn.error()));
    for (std::string_view predicate : kCausalAdjPredicates) {
      for (uint64_t seq : collect_dup_seqs(*txn, dbs.predicate_idx, predicate)) {
        const auto claim = fetch_claim(*txn, seq);
        if (!claim) continue;
        if (auto entry = causal_entry(*claim)) entries.push_back(std::move(*entry));
      }
    }
  }
  const uint64_t chunk = tuning.claim_chunk;
  for (size_t begin = 0; begin < entries.size(); begin += chunk) {
    auto txn = environment.begin_write();
    if (!txn) return unexpected(lmdb_error_with_context("rebuild write", txn.error()));
    const size_t end = std::min<size_t>(entries.size(), begin + chunk);
    for (size_t i = begin; i < end; ++i) (void)txn->put(dbs.causal_adj, entries[i].key, entries[i].object);
    if (const int rc = txn->commit()) return unexpected(lmdb_error_with_context("rebuild commit", rc));
  }
  return uint64_t{entries.size()};
}

}  // namespace quorix

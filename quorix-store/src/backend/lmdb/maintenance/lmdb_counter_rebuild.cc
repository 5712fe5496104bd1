// rebuild_counters: the seven counter databases recounted in memory from
// every stored claim and entity, then swapped in by one write transaction.
//
// The tally keys come from the claim's write plan (lmdb_claim_plan.h), so a
// store loaded in bulk-load mode ends with the counters it would have had
// with the mode off. Claim summaries are rewritten on the way, in
// transactions of at least tuning.claim_chunk summaries between read passes;
// the remainder goes with the counters. A tally key LMDB cannot store (an
// id too long for a counter key, let in by bulk-load mode) is skipped and
// counted in a warning, so the rebuild still completes.
//
// Contexts: "begin_read", "range claims", "read claim", "begin_write",
// "put claim_summaries", "commit summaries", "iter entities", "read entity",
// "clear <table>", "put <table>_counts", "commit counters".
#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "backend/lmdb/env/lmdb_cursor.h"
#include "backend/lmdb/env/lmdb_error.h"
#include "backend/lmdb/layout/lmdb_claim_plan.h"
#include "backend/lmdb/layout/lmdb_counters.h"
#include "backend/lmdb/layout/lmdb_seq.h"
#include "backend/lmdb/lmdb_backend.h"
#include "model/base/log.h"
#include "model/records/claim_summary.h"
#include "model/records/entity.h"
#include "model/records/record_codec.h"
#include "model/records/stored_claim.h"

namespace quorix {
namespace {

using Tally = std::unordered_map<std::string, ConfPair>;
using PendingSummaries = std::vector<std::pair<uint64_t, std::string>>;

// The counter databases in the order they are cleared and refilled.
struct CounterTable {
  lmdb::Dbi LmdbDatabases::*handle;
  bool conf_pair;  // count and confidence sum, else a plain count
  std::string_view clear_context;
  std::string_view put_context;
};
enum CounterIndex : size_t { PredType, PredId, SrcType, EntityType, EntityPred, EntitySrc, PredPair };
constexpr std::array<CounterTable, 7> kCounterTables = {{
    {&LmdbDatabases::pred_type_counts, false, "clear pred_type", "put pred_type_counts"},
    {&LmdbDatabases::pred_id_counts, false, "clear pred_id", "put pred_id_counts"},
    {&LmdbDatabases::src_type_counts, false, "clear src_type", "put src_type_counts"},
    {&LmdbDatabases::entity_type_counts, false, "clear entity_type", "put entity_type_counts"},
    {&LmdbDatabases::entity_pred_counts, false, "clear entity_pred", "put entity_pred_counts"},
    {&LmdbDatabases::entity_src_counts, true, "clear entity_src", "put entity_src_counts"},
    {&LmdbDatabases::pred_pair_counts, true, "clear pred_pair", "put pred_pair_counts"},
}};

std::optional<size_t> counter_index(ClaimDb db) {
  switch (db) {
    case ClaimDb::PredTypeCounts: return PredType;
    case ClaimDb::PredIdCounts: return PredId;
    case ClaimDb::SrcTypeCounts: return SrcType;
    case ClaimDb::EntityPredCounts: return EntityPred;
    case ClaimDb::EntitySrcCounts: return EntitySrc;
    case ClaimDb::PredPairCounts: return PredPair;
    default: return std::nullopt;
  }
}

struct RebuildState {
  std::array<Tally, 7> tallies;
  PendingSummaries pending;
  size_t processed = 0;
  uint64_t start = 0;
};

void tally_claim(const Claim& claim, std::array<Tally, 7>& tallies) {
  KeyArena arena;
  const ClaimPlan plan(claim, /*bulk_load_mode=*/false, arena);
  for (const ClaimStep& step : plan.steps()) {
    if (step.kind != ClaimStepKind::Count && step.kind != ClaimStepKind::ConfCount) continue;
    const auto index = counter_index(step.db);
    if (!index) continue;
    ConfPair& pair = tallies[*index][std::string(step.key)];
    pair.count += 1;
    if (step.kind == ClaimStepKind::ConfCount) pair.sum += claim.confidence;
  }
}

StoreResult<void> put_summaries(lmdb::WriteTxn& txn, lmdb::Dbi claim_summaries,
                                const PendingSummaries& pending) {
  for (const auto& [seq, bytes] : pending) {
    if (const int rc = txn.put(claim_summaries, SeqBytes(seq), bytes)) {
      return unexpected(lmdb_error_with_context("put claim_summaries", rc));
    }
  }
  return {};
}

// One read pass of up to `chunk` entries from state.start on; returns the
// number of entries taken, decodable or not.
StoreResult<uint64_t> read_pass(const lmdb::Environment& env, const LmdbDatabases& dbs,
                                uint64_t chunk, RebuildState& state) {
  auto txn = env.begin_read();
  if (!txn) return unexpected(lmdb_error_with_context("begin_read", txn.error()));
  auto cursor = lmdb::Cursor::open(*txn, dbs.claims);
  if (!cursor) return unexpected(lmdb_error_with_context("range claims", cursor.error()));
  const SeqBytes start_key(state.start);
  lmdb::Entry entry;
  int rc = cursor->set_range(start_key, entry);
  uint64_t taken = 0;
  while (rc == 0) {
    const auto seq = entry.key.size() >= 8 ? decode_seq(entry.key.substr(0, 8)) : std::nullopt;
    if (!seq) {
      return unexpected(decoding_error_with_context(
          "read claim", "a claim key has 8 bytes, found " + std::to_string(entry.key.size())));
    }
    state.start = *seq + 1;
    if (auto claim = decode_stored_claim(entry.value)) {
      tally_claim(*claim, state.tallies);
      state.pending.emplace_back(*seq, encode_record(ClaimSummary::from_claim(*claim)));
    }
    if (++taken == chunk) break;
    rc = cursor->next(entry);
  }
  if (rc != 0 && rc != MDB_NOTFOUND) return unexpected(lmdb_error_with_context("read claim", rc));
  return taken;
}

StoreResult<void> tally_entity_types(const lmdb::Environment& env, const LmdbDatabases& dbs,
                                     Tally& entity_types) {
  auto txn = env.begin_read();
  if (!txn) return unexpected(lmdb_error_with_context("begin_read", txn.error()));
  auto cursor = lmdb::Cursor::open(*txn, dbs.entities);
  if (!cursor) return unexpected(lmdb_error_with_context("iter entities", cursor.error()));
  lmdb::Entry entry;
  int rc = cursor->first(entry);
  for (; rc == 0; rc = cursor->next(entry)) {
    if (auto bad_key = utf8_error(entry.key)) {
      return unexpected(decoding_error_with_context("read entity", *bad_key));
    }
    auto entity = decode_entity_data(entry.value);
    if (!entity) continue;
    entity_types[entity->entity_type].count += 1;
  }
  if (rc != MDB_NOTFOUND) return unexpected(lmdb_error_with_context("read entity", rc));
  return {};
}

// Returns the number of tally keys skipped because LMDB cannot store them.
StoreResult<size_t> write_counters(const lmdb::Environment& env, const LmdbDatabases& dbs,
                                   const RebuildState& state) {
  const auto max_key_bytes = static_cast<size_t>(mdb_env_get_maxkeysize(env.raw()));
  size_t skipped = 0;
  auto txn = env.begin_write();
  if (!txn) return unexpected(lmdb_error_with_context("begin_write", txn.error()));
  for (const CounterTable& table : kCounterTables) {
    if (const int rc = txn->drop(dbs.*table.handle)) {
      return unexpected(lmdb_error_with_context(table.clear_context, rc));
    }
  }
  for (size_t i = 0; i < kCounterTables.size(); ++i) {
    const CounterTable& table = kCounterTables[i];
    for (const auto& [key, pair] : state.tallies[i]) {
      if (!lmdb_accepts_key(key, max_key_bytes)) {
        ++skipped;
        continue;
      }
      const auto count = count_bytes(pair.count);
      const auto conf = conf_pair_bytes(pair);
      const std::string_view value = table.conf_pair ? std::string_view(conf.data(), conf.size())
                                                     : std::string_view(count.data(), count.size());
      if (const int rc = txn->put(dbs.*table.handle, key, value)) {
        return unexpected(lmdb_error_with_context(table.put_context, rc));
      }
    }
  }
  if (auto put = put_summaries(*txn, dbs.claim_summaries, state.pending); !put) {
    return unexpected(std::move(put).error());
  }
  if (const int rc = txn->commit()) return unexpected(lmdb_error_with_context("commit counters", rc));
  return skipped;
}

}  // namespace

StoreResult<void> LmdbBackend::rebuild_counters() {
  // Held for the whole job, so the environment outlives a close elsewhere.
  const lmdb::EnvHandle environment = env;
  if (!environment) raise_closed_environment_short();
  const uint64_t chunk = tuning.claim_chunk;
  RebuildState state;
  while (true) {
    auto taken = read_pass(*environment, dbs, chunk, state);
    if (!taken) return unexpected(std::move(taken).error());
    state.processed += *taken;
    if (*taken < chunk) break;
    if (state.pending.size() < chunk) continue;
    auto txn = environment->begin_write();
    if (!txn) return unexpected(lmdb_error_with_context("begin_write", txn.error()));
    if (auto put = put_summaries(*txn, dbs.claim_summaries, state.pending); !put) return put;
    if (const int rc = txn->commit()) {
      return unexpected(lmdb_error_with_context("commit summaries", rc));
    }
    state.pending.clear();
  }
  if (auto counted = tally_entity_types(*environment, dbs, state.tallies[EntityType]); !counted) {
    return counted;
  }
  auto skipped = write_counters(*environment, dbs, state);
  if (!skipped) return unexpected(std::move(skipped).error());
  if (*skipped > 0) {
    log_warn(kLmdbLogTarget, "rebuild_counters: skipped {} counter keys LMDB cannot store",
             *skipped);
  }
  log_info(kLmdbLogTarget, "rebuild_counters: processed {} claims, {} entity types, {} predicate IDs",
           state.processed, state.tallies[EntityType].size(), state.tallies[PredId].size());
  return {};
}

}  // namespace quorix

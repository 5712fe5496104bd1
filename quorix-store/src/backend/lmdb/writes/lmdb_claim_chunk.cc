#include "backend/lmdb/writes/lmdb_claim_chunk.h"

#include <lmdb.h>

#include <algorithm>
#include <tuple>

#include "backend/lmdb/env/lmdb_cursor.h"
#include "backend/lmdb/env/lmdb_error.h"
#include "backend/lmdb/env/lmdb_write_cursor.h"
#include "backend/lmdb/layout/lmdb_key_sort.h"
#include "backend/lmdb/layout/lmdb_seq.h"
#include "backend/lmdb/meta/lmdb_alias_state.h"
#include "model/records/claim_summary.h"
#include "model/records/stored_claim.h"

namespace quorix {
namespace {

constexpr std::array kSeqIndexDbs = {
    ClaimDb::ClaimIdIdx,  ClaimDb::ContentIdIdx, ClaimDb::EntityClaimsIdx, ClaimDb::TimestampIdx,
    ClaimDb::SourceIdx,   ClaimDb::PredicateIdx, ClaimDb::NamespaceIdx,    ClaimDb::ProjectIdx,
};
constexpr std::array kPairIndexDbs = {ClaimDb::AdjacencyIdx, ClaimDb::CausalAdj};
constexpr std::array kCounterDbs = {
    ClaimDb::PredTypeCounts,   ClaimDb::PredIdCounts,    ClaimDb::SrcTypeCounts,
    ClaimDb::EntityPredCounts, ClaimDb::EntitySrcCounts, ClaimDb::PredPairCounts,
};

size_t slot(ClaimDb db) { return static_cast<size_t>(db); }

bool holds_conf_pairs(ClaimDb db) {
  return db == ClaimDb::EntitySrcCounts || db == ClaimDb::PredPairCounts;
}

// A counter's stored value, looked up through `cursor` (or, without one,
// the error that opening it gave); a count reads as a pair without a sum.
StoreResult<ConfPair> read_counter(Expected<lmdb::Cursor, int>& cursor, std::string_view key,
                                   bool conf_pair) {
  lmdb::Entry found;
  const int rc = cursor ? cursor->set_key(key, found) : cursor.error();
  if (conf_pair) return conf_pair_from_lookup(rc, found.value);
  auto count = count_from_lookup(rc, found.value);
  if (!count) return unexpected(std::move(count).error());
  return ConfPair{.count = *count};
}

std::string_view view(const auto& bytes) { return {bytes.data(), bytes.size()}; }

// A put through `cursor`, which opens on the first put into its database: a
// chunk puts each database's entries in key order through one cursor, and
// a cursor that cannot open fails the put that needed it.
int put_through(std::optional<lmdb::WriteCursor>& cursor, lmdb::WriteTxn& txn, lmdb::Dbi db,
                std::string_view key, std::string_view value, unsigned flags = 0) {
  if (!cursor) {
    auto opened = lmdb::WriteCursor::open(txn, db);
    if (!opened) return opened.error();
    cursor.emplace(std::move(*opened));
  }
  return cursor->put(key, value, flags);
}

}  // namespace

std::vector<ClaimIdAt> claim_ids_in_key_order(std::span<const Claim> claims) {
  std::vector<ClaimIdAt> ids, scratch;
  ids.reserve(claims.size());
  for (size_t i = 0; i < claims.size(); ++i) ids.push_back({0, claims[i].claim_id, i});
  sort_by_key(ids, scratch, [](const ClaimIdAt& entry) { return entry.id; });
  return ids;
}

std::vector<const Claim*> filter_unindexed_claims(std::span<const Claim> claims,
                                                  lmdb::Dbi claim_id_idx, const lmdb::Txn& txn) {
  std::vector<uint8_t> stored(claims.size(), 0);
  // The ids in key order through one cursor: each lookup starts from the
  // page of the one before. Without a cursor every lookup fails.
  auto cursor = lmdb::Cursor::open(txn, claim_id_idx);
  if (cursor) {
    for (const ClaimIdAt& entry : claim_ids_in_key_order(claims)) {
      lmdb::Entry found;
      stored[entry.claim] = cursor->set_key(entry.id, found) == 0;
    }
  }
  std::vector<const Claim*> unindexed;
  for (size_t i = 0; i < claims.size(); ++i) {
    if (!stored[i]) unindexed.push_back(&claims[i]);
  }
  return unindexed;
}

ChunkResult ClaimChunkWriter::write(std::span<const Claim> chunk) {
  ChunkResult result;
  excluded_.assign(chunk.size(), 0);
  seq_of_.assign(chunk.size(), 0);
  map_full_seen_ = false;
  while (attempt(chunk, result) == Attempt::Again) {
  }
  std::sort(result.failures.begin(), result.failures.end(),
            [](const ClaimFailure& a, const ClaimFailure& b) { return a.index < b.index; });
  return result;
}

ClaimChunkWriter::Attempt ClaimChunkWriter::attempt(std::span<const Claim> chunk,
                                                    ChunkResult& result) {
  const lmdb::Environment& env = backend_.require_env();
  auto txn = env.begin_write();
  if (!txn) {
    result.stop = ChunkResult::Stop::Begin;
    result.stop_reason = lmdb_error_text(txn.error());
    return Attempt::Done;
  }
  const auto unindexed = filter_unindexed_claims(chunk, backend_.dbs.claim_id_idx, *txn);
  if (unindexed.empty()) return Attempt::Done;
  candidates_.clear();
  for (const Claim* claim : unindexed) {
    const auto i = static_cast<uint32_t>(claim - chunk.data());
    if (!excluded_[i]) candidates_.push_back(i);
  }
  const auto next_free = backend_.next_free_seq(*txn);
  const auto first_seq = seq_run_start(next_free, candidates_.size());
  if (!first_seq) {
    result.stop = next_free ? ChunkResult::Stop::SeqExhausted : ChunkResult::Stop::Begin;
    result.stop_reason = first_seq.error().detail;
    return Attempt::Done;
  }

  plan_claims(chunk, static_cast<size_t>(mdb_env_get_maxkeysize(env.raw())));
  if (!backend_.bulk_load_mode) read_counters(*txn);
  settle_foreseen_failures(result);
  number_claims(*first_seq);

  std::optional<LmdbFailure> failure;
  encoded_.resize(numbered_.size());
  encode_values(chunk);
  failure = write_indexes(*txn, chunk);
  if (!failure && !backend_.bulk_load_mode) failure = write_counters(*txn, chunk);
  if (!failure && !settle_encoding_failures(result)) {
    txn->abort();
    return claims_left() ? Attempt::Again : Attempt::Done;
  }
  if (!failure) failure = write_values(*txn);
  if (failure) return recover(*txn, std::move(*failure), result);

  if (const int rc = txn->commit()) {
    result.stop = ChunkResult::Stop::Commit;
    result.stop_reason = lmdb_error_text(rc);
    return Attempt::Done;
  }
  backend_.next_seq = end_seq_;
  backend_.alias_state().note_own_claims(*first_seq, end_seq_, numbered_.size());
  result.written = numbered_.size();
  result.written_at = numbered_;
  result.first_seq = *first_seq;
  if (alias_hook_ == AliasHook::Run) {
    for (uint32_t i : numbered_) backend_.apply_alias_predicate(chunk[i]);
  }
  return Attempt::Done;
}

void ClaimChunkWriter::plan_claims(std::span<const Claim> chunk, size_t max_key_bytes) {
  arena_.clear();
  for (auto& entries : seq_entries_) entries.clear();
  for (auto& entries : pair_entries_) entries.clear();
  for (auto& entries : count_entries_) entries.clear();
  pending_.clear();
  for (uint32_t i : candidates_) {
    const ClaimPlan plan(chunk[i], backend_.bulk_load_mode, arena_);
    const auto steps = plan.steps();
    size_t end = steps.size();
    if (auto refused = first_refused_step(plan, max_key_bytes)) {
      // The counters before the refused step are still read: a damaged
      // counter there fails the claim first.
      end = refused->step;
      pending_.push_back({i, std::move(*refused)});
    }
    // The index keys are copied next to each other: the sort and the puts
    // then read a few dense blocks instead of bytes scattered through every
    // claim's strings, which made the sort wait on cache misses.
    for (size_t s = 0; s < end; ++s) {
      const ClaimStep& step = steps[s];
      switch (step.kind) {
        case ClaimStepKind::SeqIndex:
          seq_entries_[slot(step.db)].push_back({0, arena_.copy(step.key), i});
          break;
        case ClaimStepKind::Index:
        case ClaimStepKind::CausalIndex:
          pair_entries_[slot(step.db)].push_back(
              {0, arena_.copy(step.key), arena_.copy(step.value), i});
          break;
        case ClaimStepKind::Count:
        case ClaimStepKind::ConfCount:
          count_entries_[slot(step.db)].push_back({0, step.key, i, static_cast<uint8_t>(s)});
          break;
        case ClaimStepKind::StoredClaim:
        case ClaimStepKind::Summary:
          break;  // written by write_values
      }
    }
  }
}

void ClaimChunkWriter::read_counters(const lmdb::Txn& txn) {
  for (ClaimDb db : kCounterDbs) {
    auto& entries = count_entries_[slot(db)];
    auto& groups = count_groups_[slot(db)];
    groups.clear();
    // Entries are made in claim and step order, which the sort keeps within
    // a key: the float sums come out as one increment per claim makes them.
    sort_by_key(entries, count_scratch_, [](const CountEntry& entry) { return entry.key; });
    // Keys in order through one cursor: each lookup starts from the page of
    // the one before.
    auto cursor = lmdb::Cursor::open(txn, claim_db_handle(backend_.dbs, db));
    for (size_t begin = 0, end = 0; begin < entries.size(); begin = end) {
      for (end = begin + 1; end < entries.size() && entries[end].key == entries[begin].key;) ++end;
      auto stored = read_counter(cursor, entries[begin].key, holds_conf_pairs(db));
      if (stored) {
        groups.push_back({static_cast<uint32_t>(begin), static_cast<uint32_t>(end), *stored});
        continue;
      }
      for (size_t k = begin; k < end; ++k) {
        pending_.push_back({entries[k].claim, {entries[k].step, stored.error()}});
      }
    }
  }
}

void ClaimChunkWriter::settle_foreseen_failures(ChunkResult& result) {
  std::sort(pending_.begin(), pending_.end(), [](const PendingFailure& a, const PendingFailure& b) {
    return std::tie(a.claim, a.refused.step) < std::tie(b.claim, b.refused.step);
  });
  for (PendingFailure& pending : pending_) {
    if (!excluded_[pending.claim]) fail(pending.claim, std::move(pending.refused.error), result);
  }
}

void ClaimChunkWriter::number_claims(uint64_t first_seq) {
  numbered_.clear();
  uint64_t seq = first_seq;
  for (uint32_t i : candidates_) {
    if (excluded_[i]) continue;
    numbered_.push_back(i);
    seq_of_[i] = seq++;
  }
  end_seq_ = seq;
}

void ClaimChunkWriter::encode_values(std::span<const Claim> chunk) {
  const bool summaries = !backend_.bulk_load_mode;
  for (size_t k = 0; k < numbered_.size(); ++k) {
    const Claim& claim = chunk[numbered_[k]];
    EncodedClaim& encoded = encoded_[k];
    auto stored = encode_stored_claim(claim);
    if (stored) {
      encoded.stored = std::move(*stored);
      encoded.error.reset();
    } else {
      encoded.error = std::move(stored).error();
    }
    if (summaries) encoded.summary = encode_record(ClaimSummary::from_claim(claim));
  }
}

bool ClaimChunkWriter::settle_encoding_failures(ChunkResult& result) {
  bool all_encoded = true;
  for (size_t k = 0; k < encoded_.size(); ++k) {
    if (!encoded_[k].error) continue;
    fail(numbered_[k], std::move(*encoded_[k].error), result);
    all_encoded = false;
  }
  return all_encoded;
}

std::optional<ClaimChunkWriter::LmdbFailure> ClaimChunkWriter::write_values(lmdb::WriteTxn& txn) {
  const LmdbDatabases& dbs = backend_.dbs;
  std::optional<lmdb::WriteCursor> claims, summaries;
  for (size_t k = 0; k < numbered_.size(); ++k) {
    const uint32_t i = numbered_[k];
    const SeqBytes key(seq_of_[i]);
    // The numbers start past the last stored claim (next_free_seq) and
    // rise: appending skips the descent and fills pages instead of
    // splitting them in half.
    if (const int rc =
            put_through(claims, txn, dbs.claims, key, encoded_[k].stored, MDB_APPEND)) {
      return LmdbFailure{i, lmdb_error_with_context(claim_put_context(ClaimDb::Claims), rc), rc};
    }
    if (!backend_.bulk_load_mode) {
      if (const int rc =
              put_through(summaries, txn, dbs.claim_summaries, key, encoded_[k].summary)) {
        return LmdbFailure{
            i, lmdb_error_with_context(claim_put_context(ClaimDb::ClaimSummaries), rc), rc};
      }
    }
  }
  return std::nullopt;
}

std::optional<ClaimChunkWriter::LmdbFailure> ClaimChunkWriter::write_indexes(
    lmdb::WriteTxn& txn, std::span<const Claim> chunk) {
  const LmdbDatabases& dbs = backend_.dbs;
  for (ClaimDb db : kSeqIndexDbs) {
    auto& entries = seq_entries_[slot(db)];
    sort_by_key(entries, seq_scratch_, [](const SeqEntry& entry) { return entry.key; });
    const lmdb::Dbi handle = claim_db_handle(dbs, db);
    std::optional<lmdb::WriteCursor> cursor;
    for (const SeqEntry& entry : entries) {
      if (excluded_[entry.claim]) continue;
      if (const int rc =
              put_through(cursor, txn, handle, entry.key, SeqBytes(seq_of_[entry.claim]))) {
        return LmdbFailure{entry.claim, lmdb_error_with_context(claim_put_context(db), rc), rc};
      }
    }
  }
  for (ClaimDb db : kPairIndexDbs) {
    auto& entries = pair_entries_[slot(db)];
    // By value, then stably by key: (key, value, claim) order, so that
    // equal pairs sit together.
    sort_by_key(entries, pair_scratch_, [](const PairEntry& entry) { return entry.value; });
    sort_by_key(entries, pair_scratch_, [](const PairEntry& entry) { return entry.key; });
    const lmdb::Dbi handle = claim_db_handle(dbs, db);
    std::optional<lmdb::WriteCursor> cursor;
    const PairEntry* last_put = nullptr;
    for (const PairEntry& entry : entries) {
      if (excluded_[entry.claim]) continue;
      // The same edge from several claims is one entry; put it once.
      if (last_put && last_put->key == entry.key && last_put->value == entry.value) continue;
      last_put = &entry;
      const int rc = put_through(cursor, txn, handle, entry.key, entry.value);
      if (rc == 0) continue;
      if (db != ClaimDb::CausalAdj) {
        return LmdbFailure{entry.claim, lmdb_error_with_context(claim_put_context(db), rc), rc};
      }
      // A failed causal_adj put is ignored, but a transaction that LMDB has
      // failed refuses its later puts too: then the claim fails at its next
      // step, the timestamp_idx put, as writing it alone would.
      const Claim& claim = chunk[entry.claim];
      const int next = txn.put(dbs.timestamp_idx, view(timestamp_key(claim.timestamp)),
                               SeqBytes(seq_of_[entry.claim]));
      if (next != 0) {
        return LmdbFailure{entry.claim,
                           lmdb_error_with_context(claim_put_context(ClaimDb::TimestampIdx), next),
                           rc};
      }
    }
  }
  return std::nullopt;
}

std::optional<ClaimChunkWriter::LmdbFailure> ClaimChunkWriter::write_counters(
    lmdb::WriteTxn& txn, std::span<const Claim> chunk) {
  for (ClaimDb db : kCounterDbs) {
    const bool conf_pairs = holds_conf_pairs(db);
    const auto& entries = count_entries_[slot(db)];
    const lmdb::Dbi handle = claim_db_handle(backend_.dbs, db);
    std::optional<lmdb::WriteCursor> cursor;
    for (const CountGroup& group : count_groups_[slot(db)]) {
      ConfPair value = group.stored;
      std::optional<uint32_t> first_claim;
      for (uint32_t k = group.begin; k < group.end; ++k) {
        const uint32_t claim = entries[k].claim;
        if (excluded_[claim]) continue;
        if (!first_claim) first_claim = claim;
        ++value.count;
        if (conf_pairs) value.sum += chunk[claim].confidence;
      }
      if (!first_claim) continue;
      const std::string_view key = entries[group.begin].key;
      const auto pair_bytes = conf_pair_bytes(value);
      const auto counted_bytes = count_bytes(value.count);
      const int rc = put_through(cursor, txn, handle, key,
                                 conf_pairs ? view(pair_bytes) : view(counted_bytes));
      if (rc != 0) {
        return LmdbFailure{*first_claim, lmdb_error_with_context(claim_put_context(db), rc), rc};
      }
    }
  }
  return std::nullopt;
}

ClaimChunkWriter::Attempt ClaimChunkWriter::recover(lmdb::WriteTxn& txn, LmdbFailure failure,
                                                    ChunkResult& result) {
  fail(failure.claim, std::move(failure.error), result);
  if (failure.cause == MDB_MAP_FULL) {
    if (map_full_seen_) {
      // LMDB refuses to commit a transaction after a failed put; its refusal
      // is what stops the batch.
      result.stop = ChunkResult::Stop::Commit;
      result.stop_reason = lmdb_error_text(txn.commit());
      return Attempt::Done;
    }
    map_full_seen_ = true;
  }
  txn.abort();
  return claims_left() ? Attempt::Again : Attempt::Done;
}

bool ClaimChunkWriter::claims_left() const {
  return std::any_of(candidates_.begin(), candidates_.end(),
                     [&](uint32_t i) { return !excluded_[i]; });
}

void ClaimChunkWriter::fail(uint32_t claim, StoreError error, ChunkResult& result) {
  excluded_[claim] = 1;
  result.failures.push_back({claim, std::move(error)});
}

}  // namespace quorix

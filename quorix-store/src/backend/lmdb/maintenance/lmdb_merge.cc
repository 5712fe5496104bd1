// Merging another store directory into this one. The phases run in a fixed
// order (entities, claim passes, status overrides, flush, closing the
// source) and each commits where it happens, so a failure keeps what the
// earlier phases wrote.
//
// Claim passes are written by the chunk writer of the batch insert
// (lmdb_claim_chunk.h) rather than claim by claim in nested transactions:
// it already gives what a merge needs (stored ids skipped by a lookup in
// the pass's own transaction, a failing claim withdrawn whole with its
// sequence number going to the next claim, numbers from next_free_seq in
// the writing transaction, one commit per pass), and it finds the failures
// it can foresee before writing instead of paying a nested transaction for
// every claim. The merge adds what the writer does not do: dropping a
// repeated id within a pass, and replaying the alias predicate of every
// claim of the pass whose id this store now holds (written, stored before
// or repeated) in pass order; so the writer runs no alias hook of its own.
// A claim that failed is not held, so its alias predicate stays out of the
// table, as does a repeat of its id. The predicates of claims not written
// by the pass (the re-applications) are also kept by the alias state
// (LmdbAliasState::reapply), each with its place among the alias claims the
// pass wrote: when the flush at the end does not store this store's own
// table but replays the stored claims (the flush rule,
// lmdb_alias_state.h), it applies them at those places. A later
// clear_aliases, or a rebuild after a crash before that flush, drops them.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/maintenance/lmdb_merge_source.h"
#include "backend/lmdb/meta/lmdb_alias_state.h"
#include "backend/lmdb/writes/lmdb_claim_chunk.h"
#include "model/base/log.h"
#include "model/base/predicates.h"

namespace quorix {
namespace {

void print_error_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Whole seconds since 1970; 0 for a clock set before then.
int64_t merge_timestamp() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : seconds;
}

std::vector<Claim> alias_claims_of(const std::vector<Claim>& claims) {
  std::vector<Claim> alias_claims;
  for (const Claim& claim : claims) {
    if (is_alias_predicate(claim.predicate.id)) alias_claims.push_back(claim);
  }
  return alias_claims;
}

std::unordered_set<std::string> failed_ids(const std::vector<Claim>& pass,
                                           const std::vector<ClaimFailure>& failures) {
  std::unordered_set<std::string> ids;
  for (const ClaimFailure& failure : failures) ids.insert(pass[failure.index].claim_id);
  return ids;
}

// Keeps the first claim of each claim_id, in order: the later ones would
// find the first in claim_id_idx.
void drop_repeated_ids(std::vector<Claim>& claims) {
  std::unordered_set<std::string> seen;
  seen.reserve(claims.size());
  size_t kept = 0;
  for (size_t i = 0; i < claims.size(); ++i) {
    if (!seen.insert(claims[i].claim_id).second) continue;
    if (kept != i) claims[kept] = std::move(claims[i]);
    ++kept;
  }
  claims.resize(kept);
}

// Writes one pass and returns how many claims it committed.
StoreResult<uint64_t> write_pass(LmdbBackend& target, ClaimChunkWriter& writer,
                                 std::vector<Claim> pass) {
  const std::vector<Claim> alias_claims = alias_claims_of(pass);
  drop_repeated_ids(pass);
  const ChunkResult result = writer.write(pass);

  for (const ClaimFailure& failure : result.failures) {
    print_error_line("[merge_from] write_claim failed: " + failure.error.message() + "\n");
  }
  switch (result.stop) {
    case ChunkResult::Stop::None:
      break;
    case ChunkResult::Stop::Begin:
    case ChunkResult::Stop::SeqExhausted:
      return unexpected(io_error_with_context("begin_write target", result.stop_reason));
    case ChunkResult::Stop::Commit:
      return unexpected(io_error_with_context("commit merge", result.stop_reason));
  }
  const auto not_held = failed_ids(pass, result.failures);
  // The written alias claims' seqs: the pass was numbered in one run.
  std::unordered_map<std::string, uint64_t> written_seqs;
  if (!alias_claims.empty()) {
    for (size_t n = 0; n < result.written_at.size(); ++n) {
      const Claim& written = pass[result.written_at[n]];
      if (is_alias_predicate(written.predicate.id)) {
        written_seqs.emplace(written.claim_id, result.first_seq + n);
      }
    }
  }
  // Where a re-application stands among the stored alias claims: after the
  // ones the pass wrote before it, before the rest of the pass's.
  uint64_t before_seq = result.written != 0 ? result.first_seq : target.next_seq;
  for (const Claim& claim : alias_claims) {
    if (not_held.contains(claim.claim_id)) continue;
    // The first claim of a written id is stored; every other is a
    // re-application, which the flush rule replays at the same place.
    if (const auto written = written_seqs.find(claim.claim_id); written != written_seqs.end()) {
      target.apply_alias_predicate(claim);
      before_seq = written->second + 1;
      written_seqs.erase(written);
    } else {
      target.alias_state().reapply(claim, before_seq);
    }
  }
  return result.written;
}

StoreResult<uint64_t> merge_claims(LmdbBackend& target, const MergeSource& source) {
  ClaimChunkWriter writer(target, AliasHook::Skip);
  const uint64_t pass_size = target.tuning.claim_chunk;
  uint64_t merged = 0;
  uint64_t start = 0;
  while (true) {
    auto pass = source.read_claim_pass(start, pass_size);
    if (!pass) return unexpected(std::move(pass).error());
    if (pass->claims.empty()) break;
    const bool last_pass = pass->claims.size() < pass_size || !pass->resume_at;
    auto written = write_pass(target, writer, std::move(pass->claims));
    if (!written) return written;
    merged += *written;
    if (last_pass) break;
    start = *pass->resume_at;
  }
  return merged;
}

}  // namespace

StoreResult<uint64_t> LmdbBackend::merge_from(const std::string& source_path) {
  auto source = MergeSource::open(source_path, tuning.merge_source_found_hook);
  if (!source) return unexpected(std::move(source).error());

  const int64_t timestamp = merge_timestamp();
  auto copied = source->for_each_entity_batch(
      tuning.small_chunk,
      [&](std::span<const BulkEntity> batch) { return upsert_entities_batch(batch, timestamp); });
  if (!copied) return unexpected(std::move(copied).error());

  require_env_short();
  auto merged = merge_claims(*this, *source);
  if (!merged) return merged;

  auto statuses =
      source->read_statuses([this](const std::string& claim_id) { return claim_exists(claim_id); });
  if (!statuses) return unexpected(std::move(statuses).error());
  if (!statuses->empty()) {
    auto updated = update_claim_status_batch(*statuses);
    if (!updated) return unexpected(std::move(updated).error());
    log_info(kLmdbLogTarget, "merge_from: transferred {} status overrides", *updated);
  }

  if (auto flushed = flush_meta(); !flushed) return unexpected(std::move(flushed).error());
  source->close_and_wait();
  log_info(kLmdbLogTarget, "merge_from: merged {} claims from {}", *merged, source_path);
  return merged;
}

}  // namespace quorix

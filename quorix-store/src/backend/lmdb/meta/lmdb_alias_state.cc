#include "backend/lmdb/meta/lmdb_alias_state.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "backend/lmdb/env/lmdb_error.h"
#include "backend/lmdb/meta/lmdb_meta_blobs.h"
#include "model/aliases/alias_hook.h"
#include "model/records/record_codec.h"

namespace quorix {
namespace {

// The stored alias table in a transaction: its stamp and its bytes (empty
// when none is stored).
struct StoredAliasTable {
  AliasStamp stamp;
  std::string_view bytes;
};

StoreResult<StoredAliasTable> read_stored_table(const lmdb::Txn& txn, lmdb::Dbi meta_blobs) {
  StoredAliasTable stored;
  auto bytes = read_alias_table_bytes(txn, meta_blobs);
  if (!bytes) return unexpected(std::move(bytes).error());
  if (*bytes) {
    stored.bytes = **bytes;
    stored.stamp.stored = true;
    stored.stamp.size = stored.bytes.size();
    stored.stamp.hash = std::hash<std::string_view>{}(stored.bytes);
  }
  auto mark = read_alias_mark(txn, meta_blobs);
  if (!mark) return unexpected(std::move(mark).error());
  stored.stamp.mark = *mark;
  return stored;
}

// Entries of `claims` in `txn`; a count that no store expects when the
// statistics cannot be read, so that the shortcut is not taken.
uint64_t claim_entries(const lmdb::Txn& txn, lmdb::Dbi claims) {
  MDB_stat stat;
  if (txn.stat(claims, stat) != 0) return std::numeric_limits<uint64_t>::max();
  return stat.ms_entries;
}

// What to do with a stored table that has no mark: take it as it is (open)
// or replay every alias claim instead (flush).
enum class UnmarkedTable : uint8_t { KeepAsIs, Replay };

struct CaughtUpTable {
  UnionFind table;
  size_t replayed = 0;         // stored alias claims replayed onto it
  bool kept_unmarked = false;  // a table without a mark, taken as it is
};

// The stored table with the alias claims from its mark on replayed onto it;
// every alias claim replayed onto an empty table when none is stored, when
// it does not decode (logged) or, unless kept, when it has no mark.
// `reapplied` go in at their places (LmdbBackend::replay_alias_claims).
StoreResult<CaughtUpTable> caught_up_table(const LmdbBackend& backend, const lmdb::Txn& txn,
                                           const StoredAliasTable& stored, UnmarkedTable unmarked,
                                           std::span<const ReappliedAlias> reapplied) {
  CaughtUpTable result;
  uint64_t first_seq = 0;
  const AliasStamp& stamp = stored.stamp;
  if (stamp.stored && (stamp.mark || unmarked == UnmarkedTable::KeepAsIs)) {
    if (auto decoded = decode_stored_alias_table(stored.bytes)) {
      result.table = std::move(*decoded);
      if (!stamp.mark) {
        result.kept_unmarked = true;
        return result;
      }
      first_seq = *stamp.mark;
    }
  }
  auto count = backend.replay_alias_claims(txn, first_seq, reapplied, result.table);
  if (!count) return unexpected(std::move(count).error());
  result.replayed = *count;
  return result;
}

}  // namespace

// ---- LmdbBackend's alias table ----

LmdbBackend::LmdbBackend() : alias_state_(std::make_unique<LmdbAliasState>()) {}
LmdbBackend::~LmdbBackend() = default;
LmdbBackend::LmdbBackend(LmdbBackend&&) noexcept = default;
LmdbBackend& LmdbBackend::operator=(LmdbBackend&&) noexcept = default;

LmdbAliasState& LmdbBackend::alias_state() { return *alias_state_; }
const LmdbAliasState& LmdbBackend::alias_state() const { return *alias_state_; }
const UnionFind& LmdbBackend::alias_table() const { return alias_state_->table(); }

std::string LmdbBackend::find_alias_root(const std::string& entity_id) {
  return alias_state_->find(entity_id);
}

UnionFind::MemberSet LmdbBackend::alias_group(const std::string& entity_id) {
  return alias_state_->group(entity_id);
}

void LmdbBackend::apply_alias_predicate(const Claim& claim) { alias_state_->apply(claim); }

// ---- LmdbAliasState ----

StoreResult<LmdbAliasState> LmdbAliasState::load(const LmdbBackend& backend, const lmdb::Txn& txn,
                                                 uint64_t next_seq, bool read_only) {
  auto stored = read_stored_table(txn, backend.dbs.meta_blobs);
  if (!stored) return unexpected(std::move(stored).error());
  auto caught_up = caught_up_table(backend, txn, *stored, UnmarkedTable::KeepAsIs, {});
  if (!caught_up) return unexpected(std::move(caught_up).error());
  LmdbAliasState state;
  state.table_ = std::move(caught_up->table);
  state.dirty_ = !read_only && caught_up->replayed > 0;
  state.kept_unmarked_ = caught_up->kept_unmarked;
  state.sync_ = {.stamp = stored->stamp,
                 .sole_end = next_seq,
                 .claim_count = claim_entries(txn, backend.dbs.claims)};
  return state;
}

StoreResult<void> LmdbAliasState::mark_kept_table(const LmdbBackend& backend) {
  if (!kept_unmarked_) return {};
  kept_unmarked_ = false;
  auto txn = backend.require_env().begin_write();
  if (!txn) return unexpected(lmdb_error_with_context("begin_write", txn.error()));
  auto mark = read_alias_mark(*txn, backend.dbs.meta_blobs);
  if (!mark) return unexpected(std::move(mark).error());
  if (*mark) return {};  // another store has stored a table with its mark since
  if (auto put = put_alias_mark(*txn, backend.dbs.meta_blobs, backend.next_seq); !put) {
    return unexpected(std::move(put).error());
  }
  if (const int rc = txn->commit()) return unexpected(lmdb_error_with_context("commit", rc));
  sync_.stamp.mark = backend.next_seq;
  return {};
}

void LmdbAliasState::note_own_claims(uint64_t first_seq, uint64_t end_seq, uint64_t written) {
  if (written == 0) return;
  if (sync_.sole_end == first_seq) {
    sync_.sole_end = end_seq;
  } else {
    sync_.sole_end.reset();
  }
  sync_.claim_count += written;
}

void LmdbAliasState::apply(const Claim& claim) {
  if (apply_alias_claim(table_, claim)) dirty_ = true;
}

void LmdbAliasState::reapply(const Claim& claim, uint64_t before_seq) {
  apply(claim);
  reapplied_.push_back({before_seq, claim});
}

StoreResult<LmdbAliasState::Settled> LmdbAliasState::store_settled(
    const LmdbBackend& backend, lmdb::WriteTxn& txn, LmdbBackend::AliasFlush aliases_flush) const {
  const LmdbDatabases& dbs = backend.dbs;
  auto claims_end = LmdbBackend::read_next_seq(txn, dbs);
  if (!claims_end) return unexpected(std::move(claims_end).error());
  const uint64_t end = *claims_end;
  const uint64_t claim_count = claim_entries(txn, dbs.claims);

  Settled settled;
  if (aliases_flush == LmdbBackend::AliasFlush::Rebuild) {
    auto rebuilt = caught_up_table(backend, txn, {}, UnmarkedTable::Replay, {});
    if (!rebuilt) return unexpected(std::move(rebuilt).error());
    settled.table = Settled::Table::Replayed;
    settled.replayed = std::move(rebuilt->table);
  } else {
    auto stored = read_stored_table(txn, dbs.meta_blobs);
    if (!stored) return unexpected(std::move(stored).error());
    const bool shortcut = sync_.sole_end == end && sync_.claim_count == claim_count &&
                          sync_.stamp == stored->stamp;
    if (!shortcut) {
      auto replayed = caught_up_table(backend, txn, *stored, UnmarkedTable::Replay, reapplied_);
      if (!replayed) return unexpected(std::move(replayed).error());
      settled.table = Settled::Table::Replayed;
      settled.replayed = std::move(replayed->table);
    }
  }

  const std::string encoded =
      encode_record(settled.table == Settled::Table::Own ? table_ : settled.replayed);
  if (auto put = put_alias_table(txn, dbs.meta_blobs, encoded); !put) {
    return unexpected(std::move(put).error());
  }
  if (auto put = put_alias_mark(txn, dbs.meta_blobs, end); !put) {
    return unexpected(std::move(put).error());
  }
  settled.sync = {.stamp = {.stored = true,
                            .mark = end,
                            .size = encoded.size(),
                            .hash = std::hash<std::string_view>{}(encoded)},
                  .sole_end = end,
                  .claim_count = claim_count};
  return settled;
}

void LmdbAliasState::adopt(Settled settled, uint64_t flushed_seq) {
  // No claim lies between the end of claims and the counter now stored.
  settled.sync.sole_end = std::max(*settled.sync.sole_end, flushed_seq);
  sync_ = settled.sync;
  if (settled.table == Settled::Table::Replayed) table_ = std::move(settled.replayed);
  reapplied_.clear();
  dirty_ = false;
}

}  // namespace quorix

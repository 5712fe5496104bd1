// The alias table and the stored alias claims (same_as, not_same_as) that
// feed it: the replay that open, flush and clear_aliases share, and the
// flush rule.
//
// The live path applies each alias claim right after its commit, in
// sequence order, and a not_same_as only undoes what came before it; a
// table rebuilt from the stored claims equals the live one only when both
// predicates are replayed together, in that same order. predicate_idx holds
// each predicate's seqs in ascending order, so a replay from a mark
// positions its cursor at the first seq it needs and reads nothing older.
//
// The stored table must always equal a replay of the stored alias claims
// (plus merge_from's re-applications): "aliases_next_seq" says that every
// alias claim below it is in the table and none from it on. Several stores
// (objects of one process, or processes) may write one directory, each
// with a table of its own in memory, so a flush cannot just store its own
// table under its own counter: a claim that another store committed
// meanwhile would be below the mark and missing from the table, and a
// purge may have taken claims out. The flush rule, run inside the flush's
// write transaction (which holds LMDB's writer lock and sees every
// committed claim), stores instead the stored table with the alias claims
// from its mark to the end of claims replayed onto it, in seq order; with
// no table, a table without a mark or one that does not decode, every
// stored alias claim replayed onto an empty table. The result is stored
// with the end of claims as its mark, and adopted. merge_from's
// re-applications (not stored claims) go into that replay at the places
// the merge applied them, between the alias claims it wrote; one whose
// place lies before the stored table's mark (another store flushed since)
// goes in first.
//
// The shortcut, for the common single-writer case: when the stored table
// is still the one this store last loaded or stored (same mark, same
// bytes by length and hash), no claim was written since except by this
// store (its chunks were numbered one after another from the end it had
// seen, and the end of claims is where its last chunk ended) and none was
// purged (claims holds as many entries as this store's writes make), then
// the rule's replay would give this store's own table, and that is
// stored without reading a claim. What a store knows for that is
// alias_sync (lmdb_backend.h).
#include <algorithm>
#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "backend/lmdb/env/lmdb_cursor.h"
#include "backend/lmdb/env/lmdb_error.h"
#include "backend/lmdb/layout/lmdb_seq.h"
#include "backend/lmdb/lmdb_backend.h"
#include "model/aliases/alias_hook.h"
#include "model/base/log.h"
#include "model/base/predicates.h"

namespace quorix {
namespace {

constexpr std::string_view kAliasPredicates[] = {"same_as", "not_same_as"};
constexpr std::string_view kAliasesKey = "aliases";

// The seqs under `predicate` in predicate_idx from first_seq on, ascending.
// A value that is not a seq is passed over, as every index reader does; a
// failed read is an error, so that no claim is left out unnoticed.
StoreResult<void> append_predicate_seqs(const lmdb::Txn& txn, lmdb::Dbi predicate_idx,
                                        std::string_view predicate, uint64_t first_seq,
                                        std::vector<uint64_t>& seqs) {
  auto cursor = lmdb::Cursor::open(txn, predicate_idx);
  if (!cursor) return unexpected(lmdb_error_with_context("read alias claims", cursor.error()));
  const SeqBytes from(first_seq);
  lmdb::Entry entry;
  int rc = cursor->set_dup_range(predicate, from, entry);
  for (; rc == 0; rc = cursor->next_dup(entry)) {
    if (const auto seq = decode_seq(entry.value)) seqs.push_back(*seq);
  }
  if (rc != MDB_NOTFOUND) return unexpected(lmdb_error_with_context("read alias claims", rc));
  return {};
}

}  // namespace

uint64_t LmdbBackend::claim_entries(const lmdb::Txn& txn, lmdb::Dbi claims) {
  MDB_stat stat;
  if (txn.stat(claims, stat) != 0) return std::numeric_limits<uint64_t>::max();
  return stat.ms_entries;
}

StoreResult<std::vector<uint64_t>> LmdbBackend::alias_claim_seqs(const lmdb::Txn& txn,
                                                                 uint64_t first_seq) const {
  std::vector<uint64_t> seqs;
  for (std::string_view predicate : kAliasPredicates) {
    const auto middle = static_cast<std::ptrdiff_t>(seqs.size());
    if (auto read = append_predicate_seqs(txn, dbs.predicate_idx, predicate, first_seq, seqs); !read) {
      return unexpected(std::move(read).error());
    }
    std::inplace_merge(seqs.begin(), seqs.begin() + middle, seqs.end());
  }
  return seqs;
}

StoreResult<size_t> LmdbBackend::replay_alias_claims(const lmdb::Txn& txn, uint64_t first_seq,
                                                     std::span<const ReappliedAlias> reapplied,
                                                     UnionFind& table) const {
  auto seqs = alias_claim_seqs(txn, first_seq);
  if (!seqs) return unexpected(std::move(seqs).error());
  size_t applied = 0;
  auto next_reapplied = reapplied.begin();
  for (const uint64_t seq : *seqs) {
    for (; next_reapplied != reapplied.end() && next_reapplied->before_seq <= seq; ++next_reapplied) {
      apply_alias_claim(table, next_reapplied->claim);
    }
    // A purged claim leaves its index entries behind: its seq finds no
    // claim and is skipped, as is an undecodable one.
    if (const auto claim = fetch_claim(txn, seq)) {
      apply_alias_claim(table, *claim);
      ++applied;
    }
  }
  for (; next_reapplied != reapplied.end(); ++next_reapplied) {
    apply_alias_claim(table, next_reapplied->claim);
  }
  return applied;
}

StoreResult<std::pair<AliasStamp, std::string_view>> LmdbBackend::read_alias_stamp(
    const lmdb::Txn& txn, lmdb::Dbi meta_blobs) {
  AliasStamp stamp;
  std::string_view bytes;
  const int rc = txn.get(meta_blobs, kAliasesKey, bytes);
  if (rc != 0 && rc != MDB_NOTFOUND) return unexpected(lmdb_error_with_context("get meta", rc));
  if (rc == 0) {
    stamp.stored = true;
    stamp.size = bytes.size();
    stamp.hash = std::hash<std::string_view>{}(bytes);
  }
  auto mark = read_aliases_mark(txn, meta_blobs);
  if (!mark) return unexpected(std::move(mark).error());
  stamp.mark = *mark;
  return std::pair{stamp, bytes};
}

StoreResult<std::optional<UnionFind>> LmdbBackend::settle_alias_table(const lmdb::Txn& txn,
                                                                      AliasFlush aliases_flush,
                                                                      uint64_t& end,
                                                                      uint64_t& claim_count) const {
  auto claims_end = read_next_seq(txn, dbs);
  if (!claims_end) return unexpected(std::move(claims_end).error());
  end = *claims_end;
  claim_count = claim_entries(txn, dbs.claims);
  std::optional<size_t> replayed;
  if (aliases_flush == AliasFlush::Rebuild) {
    auto table =
        caught_up_aliases(txn, AliasStamp{}, {}, /*markless_as_is=*/false, {}, replayed);
    if (!table) return unexpected(std::move(table).error());
    return std::optional<UnionFind>(std::move(*table));
  }

  auto stored = read_alias_stamp(txn, dbs.meta_blobs);
  if (!stored) return unexpected(std::move(stored).error());
  const auto& [stamp, bytes] = *stored;
  if (alias_sync.sole_end == end && alias_sync.claim_count == claim_count &&
      alias_sync.stamp == stamp) {
    return std::optional<UnionFind>();  // the shortcut
  }
  auto table =
      caught_up_aliases(txn, stamp, bytes, /*markless_as_is=*/false, alias_reapplied, replayed);
  if (!table) return unexpected(std::move(table).error());
  return std::optional<UnionFind>(std::move(*table));
}

StoreResult<UnionFind> LmdbBackend::caught_up_aliases(const lmdb::Txn& txn, const AliasStamp& stamp,
                                                      std::string_view bytes, bool markless_as_is,
                                                      std::span<const ReappliedAlias> reapplied,
                                                      std::optional<size_t>& replayed) const {
  UnionFind table;
  uint64_t first_seq = 0;
  if (stamp.stored && (stamp.mark || markless_as_is)) {
    if (auto decoded = decode_union_find(bytes)) {
      if (!stamp.mark) return std::move(*decoded);
      table = std::move(*decoded);
      first_seq = *stamp.mark;
    } else {
      log_warn(kLmdbLogTarget, "Failed to deserialize {}: {}", kAliasesKey, decoded.error().text);
    }
  }
  auto count = replay_alias_claims(txn, first_seq, reapplied, table);
  if (!count) return unexpected(std::move(count).error());
  replayed = *count;
  return table;
}

void LmdbBackend::note_own_claims(uint64_t first_seq, uint64_t end_seq, uint64_t written) {
  if (written == 0) return;
  if (alias_sync.sole_end == first_seq) {
    alias_sync.sole_end = end_seq;
  } else {
    alias_sync.sole_end.reset();
  }
  alias_sync.claim_count += written;
}

}  // namespace quorix

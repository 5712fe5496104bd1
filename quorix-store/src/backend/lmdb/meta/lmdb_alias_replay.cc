// The replay of the stored alias claims (same_as, not_same_as) that open,
// flush and clear_aliases share (lmdb_alias_state.h).
//
// The live path applies each alias claim right after its commit, in
// sequence order, and a not_same_as only undoes what came before it; a
// table rebuilt from the stored claims equals the live one only when both
// predicates are replayed together, in that same order. predicate_idx holds
// each predicate's seqs in ascending order, so a replay from a mark
// positions its cursor at the first seq it needs and reads nothing older.
#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/lmdb/env/lmdb_cursor.h"
#include "backend/lmdb/env/lmdb_error.h"
#include "backend/lmdb/layout/lmdb_seq.h"
#include "backend/lmdb/lmdb_backend.h"
#include "model/aliases/alias_hook.h"
#include "model/base/predicates.h"

namespace quorix {
namespace {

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

}  // namespace quorix

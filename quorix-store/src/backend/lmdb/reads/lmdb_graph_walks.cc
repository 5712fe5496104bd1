// Walks over the entity graph: neighbours and path search on the undirected
// adjacency_idx, the whole adjacency list, outgoing causal edges and the
// transitive closure over them.
//
// Causal edges come from causal_adj when it holds any for the entity (fixed
// confidence, no claim decoded); otherwise from the entity's own claims as
// subject. A closure gets its edges one entity at a time, each in a fresh
// read transaction that ends before the next begins.
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "backend/lmdb/env/lmdb_cursor.h"
#include "backend/lmdb/layout/lmdb_dup_collect.h"
#include "backend/lmdb/lmdb_backend.h"
#include "model/aliases/alias_lookup.h"
#include "model/answers/causal_closure.h"
#include "model/records/record_codec.h"

namespace quorix {
namespace {

// Calls `visit(neighbour)` for each neighbour of `id` in adjacency_idx until
// it returns false; the texts point into the map. Unreadable and non-UTF-8
// entries are skipped.
template <typename Visit>
void for_each_adjacent(const lmdb::Txn& txn, lmdb::Dbi adjacency_idx, std::string_view id,
                       Visit&& visit) {
  auto values = lmdb::DupValues::open(txn, adjacency_idx, id);
  if (!values) return;
  std::string_view value;
  while (values->next(value) == 0) {
    if (!utf8_error(value) && !visit(value)) return;
  }
}

// A set of ids that map texts can be looked up in without a copy.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// What the fallback learned from one stored claim: the edge it gives to its
// subject, or none (undecodable, hidden, or not one of the walk's
// predicates). A closure keeps these across its calls, since the claim
// between two entities it expands sits in both entities' index entries and
// a claim never changes under its seq.
struct FallbackEdge {
  std::string subject;
  CausalEdge edge;
};
using FallbackMemo = std::unordered_map<uint64_t, std::optional<FallbackEdge>>;

std::optional<FallbackEdge> fallback_edge(const LmdbBackend& backend, const lmdb::Txn& txn,
                                          uint64_t seq,
                                          const std::unordered_set<std::string>& predicates) {
  auto claim = backend.fetch_claim(txn, seq);
  if (!claim || !predicates.contains(claim->predicate.id)) return std::nullopt;
  if (!backend.include_retracted && backend.tombstoned.contains(claim->claim_id)) {
    return std::nullopt;
  }
  return FallbackEdge{
      std::move(claim->subject.id),
      {std::move(claim->object.id), std::move(claim->predicate.id), claim->confidence}};
}

// The outgoing causal edges of `entity_id` (used as given) inside `txn`;
// the fallback decodes only the claims `memo` does not know yet.
std::vector<CausalEdge> causal_edges(const LmdbBackend& backend, const lmdb::Txn& txn,
                                     std::string_view entity_id,
                                     const std::unordered_set<std::string>& predicates,
                                     FallbackMemo& memo) {
  std::vector<CausalEdge> edges;
  if (predicates.empty()) return edges;
  std::string key;
  for (const std::string& predicate : predicates) {
    key.assign(entity_id).append(1, kKeySeparator).append(predicate);
    for (std::string& target : collect_dup_strings(txn, backend.dbs.causal_adj, key)) {
      edges.push_back({std::move(target), predicate, kCausalAdjConfidence});
    }
  }
  if (!edges.empty()) return edges;

  for (uint64_t seq : collect_dup_seqs(txn, backend.dbs.entity_claims_idx, entity_id)) {
    auto [known, fresh] = memo.try_emplace(seq);
    if (fresh) known->second = fallback_edge(backend, txn, seq, predicates);
    if (known->second && known->second->subject == entity_id) edges.push_back(known->second->edge);
  }
  return edges;
}

// causal_edges in a read transaction of its own; none when it cannot begin.
std::vector<CausalEdge> causal_edges_in_own_txn(const LmdbBackend& backend,
                                                std::string_view entity_id,
                                                const std::unordered_set<std::string>& predicates,
                                                FallbackMemo& memo) {
  auto txn = backend.require_env().begin_read();
  if (!txn) return {};
  return causal_edges(backend, *txn, entity_id, predicates, memo);
}

}  // namespace

std::vector<std::string> LmdbBackend::neighbors(std::string_view entity_id) const {
  const std::string root = alias_root_of(alias_table(), entity_id);
  auto txn = require_env().begin_read();
  if (!txn) return {};
  std::vector<std::string> ids;
  for_each_adjacent(*txn, dbs.adjacency_idx, root, [&](std::string_view id) {
    ids.emplace_back(id);
    return true;
  });
  return ids;
}

bool LmdbBackend::path_exists(std::string_view entity_a, std::string_view entity_b,
                              size_t max_depth) const {
  const std::string root_a = alias_root_of(alias_table(), entity_a);
  const std::string root_b = alias_root_of(alias_table(), entity_b);
  if (root_a == root_b) return true;
  auto txn = require_env().begin_read();
  if (!txn) return false;

  TextSet visited{root_a};
  std::vector<std::string> frontier{root_a};
  for (size_t level = 0; level < max_depth && !frontier.empty(); ++level) {
    std::vector<std::string> next;
    bool found = false;
    for (const std::string& node : frontier) {
      for_each_adjacent(*txn, dbs.adjacency_idx, node, [&](std::string_view id) {
        found = id == root_b;
        if (!found && !visited.contains(id)) next.push_back(*visited.emplace(id).first);
        return !found;
      });
      if (found) return true;
    }
    frontier = std::move(next);
  }
  return false;
}

std::unordered_map<std::string, std::unordered_set<std::string>> LmdbBackend::get_adjacency_list()
    const {
  auto txn = require_env().begin_read();
  if (!txn) return {};
  auto cursor = lmdb::Cursor::open(*txn, dbs.adjacency_idx);
  if (!cursor) return {};
  std::unordered_map<std::string, std::unordered_set<std::string>> adjacency;
  // A key's values come together: look its set up once, not per value.
  std::string_view key;
  std::unordered_set<std::string>* neighbours = nullptr;
  lmdb::Entry entry;
  for (int rc = cursor->first(entry); rc == 0; rc = cursor->next(entry)) {
    if (!neighbours || entry.key != key) {
      key = entry.key;
      neighbours = utf8_error(key) ? nullptr : &adjacency[std::string(key)];
    }
    if (neighbours && !utf8_error(entry.value)) neighbours->emplace(entry.value);
  }
  return adjacency;
}

std::vector<CausalEdge> LmdbBackend::outgoing_causal_edges(
    std::string_view entity_id, const std::unordered_set<std::string>& causal_predicates) const {
  FallbackMemo memo;
  return causal_edges_in_own_txn(*this, entity_id, causal_predicates, memo);
}

std::vector<ClosureEntry> LmdbBackend::transitive_closure(
    std::string_view entity_id, const std::unordered_set<std::string>& causal_predicates,
    size_t max_depth) const {
  const size_t depth_limit = std::min(max_depth, kMaxClosureDepth);
  const std::string start = alias_root_of(alias_table(), entity_id);
  FallbackMemo memo;
  return causal_closure(start, depth_limit, [&](std::string_view entity) {
    return causal_edges_in_own_txn(*this, entity, causal_predicates, memo);
  });
}

}  // namespace quorix

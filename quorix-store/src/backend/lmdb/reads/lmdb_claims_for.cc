// The claims of an entity and its alias group, the same with inverse-derived
// claims, and the breadth-first expansion over claims.
//
// claims_for reads the group's seqs from entity_claims_idx, then the claims
// in seq order (or, with a limit, one at a time in answer order, so that the
// limit stops the reading too), filtering each in place before copying it.
// bfs_claims decodes claims as the walk reaches them and reuses what it
// decoded before when a walk meets a claim again.
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "backend/lmdb/env/lmdb_cursor.h"
#include "backend/lmdb/layout/lmdb_seq.h"
#include "backend/lmdb/lmdb_backend.h"
#include "model/aliases/alias_lookup.h"
#include "model/answers/inverse_claims.h"
#include "model/records/stored_claim_view.h"

namespace quorix {
namespace {

// The alias group of an entity named by a caller, as a list.
std::vector<std::string> resolve_group(const UnionFind& aliases, std::string_view entity_id) {
  const UnionFind::MemberSet group = alias_group_of(aliases, entity_id);
  return {group.begin(), group.end()};
}

// Calls `visit(seq)` for the claims of `ids` in entity_claims_idx: id by id,
// ascending seq within an id, a seq met under an earlier id skipped (a claim
// between two members is visited once). Stops when `visit` returns false.
// A failed lookup or an unreadable entry ends that id's walk.
template <typename Visit>
void for_each_entity_seq(const lmdb::Txn& txn, lmdb::Dbi entity_claims_idx,
                         const std::vector<std::string>& ids, Visit&& visit) {
  // One id's duplicates are distinct already; only several ids need the set.
  std::unordered_set<uint64_t> seen;
  const bool dedup = ids.size() > 1;
  for (const std::string& id : ids) {
    auto values = lmdb::DupValues::open(txn, entity_claims_idx, id);
    if (!values) continue;
    std::string_view value;
    while (values->next(value) == 0) {
      const auto seq = decode_seq(value);
      if (!seq || (dedup && !seen.insert(*seq).second)) continue;
      if (!visit(*seq)) return;
    }
  }
}

// Differs from the memory back end's on purpose: there a NaN passes.
bool passes_filters(const ClaimView& claim, std::optional<std::string_view> predicate_type,
                    std::optional<std::string_view> source_type, double min_confidence) {
  return (!predicate_type || claim.predicate.predicate_type == *predicate_type) &&
         (!source_type || claim.provenance.source_type == *source_type) &&
         claim.confidence >= min_confidence;  // false when either is NaN
}

}  // namespace

std::vector<Claim> LmdbBackend::claims_for(std::string_view entity_id,
                                           std::optional<std::string_view> predicate_type,
                                           std::optional<std::string_view> source_type,
                                           double min_confidence, size_t limit) const {
  return claims_for_records(entity_id, predicate_type, source_type, min_confidence, limit)
      .to_claims();
}

ClaimRecords LmdbBackend::claims_for_records(std::string_view entity_id,
                                             std::optional<std::string_view> predicate_type,
                                             std::optional<std::string_view> source_type,
                                             double min_confidence, size_t limit) const {
  const std::vector<std::string> group = resolve_group(alias_table(), entity_id);
  auto txn = require_env().begin_read();
  if (!txn) return {};
  const auto keep = [&](const ClaimView& claim) {
    return passes_filters(claim, predicate_type, source_type, min_confidence);
  };
  if (limit == 0) {
    std::vector<uint64_t> seqs;
    for_each_entity_seq(*txn, dbs.entity_claims_idx, group, [&](uint64_t seq) {
      seqs.push_back(seq);
      return true;
    });
    return visible_records_by_seq(*txn, seqs, keep);
  }
  // With a limit the claims are read in answer order, so that reading stops
  // with the last claim needed.
  ClaimRecords records;
  StoredClaimReader reader;
  for_each_entity_seq(*txn, dbs.entity_claims_idx, group, [&](uint64_t seq) {
    std::string_view value;
    if (txn->get(dbs.claims, SeqBytes(seq), value) == 0) {
      auto claim = reader.read(value);
      if (claim && keep(*claim) && show_if_visible(*claim)) records.append(*claim);
    }
    return records.size() < limit;
  });
  return records;
}

std::vector<Claim> LmdbBackend::claims_for_with_inverse(
    std::string_view entity_id, std::optional<std::string_view> predicate_type,
    std::optional<std::string_view> source_type, double min_confidence,
    bool include_inverse) const {
  return claims_with_inverse(alias_table(), entity_id, include_inverse, [&] {
    return claims_for(entity_id, predicate_type, source_type, min_confidence, 0);
  });
}

std::vector<std::pair<Claim, size_t>> LmdbBackend::bfs_claims(std::string_view entity_id,
                                                              size_t max_depth) const {
  std::vector<std::string> frontier = resolve_group(alias_table(), entity_id);
  auto txn = require_env().begin_read();
  if (!txn) return {};

  std::unordered_set<std::string> visited(frontier.begin(), frontier.end());
  std::vector<std::pair<Claim, size_t>> result;
  // A claim that reaches a new entity comes up again among that entity's
  // claims one level later: seq -> its first row in result, or none when it
  // was hidden or did not decode. Only levels with a next level record here.
  std::unordered_map<uint64_t, std::optional<size_t>> met;

  for (size_t depth = 1; depth <= max_depth && !frontier.empty(); ++depth) {
    const bool last_level = depth == max_depth;
    std::vector<std::string> next;
    for_each_entity_seq(*txn, dbs.entity_claims_idx, frontier, [&](uint64_t seq) {
      if (auto known = met.find(seq); known != met.end()) {
        // Its ids were visited when it was first met, so only the row repeats.
        if (known->second) {
          Claim again = result[*known->second].first;
          result.emplace_back(std::move(again), depth);
        }
        return true;
      }
      auto claim = fetch_claim(*txn, seq);
      if (!claim || !show_if_visible(*claim)) {
        if (!last_level) met.emplace(seq, std::nullopt);
        return true;
      }
      for (const std::string* id : {&claim->subject.id, &claim->object.id}) {
        if (visited.insert(*id).second) next.push_back(*id);
      }
      if (!last_level) met.emplace(seq, result.size());
      result.emplace_back(std::move(*claim), depth);
      return true;
    });
    frontier = std::move(next);
  }
  return result;
}

}  // namespace quorix

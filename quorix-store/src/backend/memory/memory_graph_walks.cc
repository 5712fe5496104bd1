// Breadth-first walks over the claim log: neighbors, bfs_claims and
// path_exists. Each level reads the claims of its whole frontier with one
// claims_for_entities call; the visited set lets an entity into a frontier
// once, so each entity's claim list is read at most once per walk.
//
// The walks run over entity numbers: frontiers, visited sets and results
// hold the numbers the claim log gives the ids, a claim's ends are read
// from the log's endpoint numbers, and ids are compared and hashed as text
// only to resolve the caller's arguments and to write the answer. An id
// that no claim names has no number; no walk can meet it.
#include <string>
#include <utility>
#include <vector>

#include "backend/memory/memory_backend.h"
#include "claim_log/number_set.h"
#include "model/aliases/alias_lookup.h"
#include "model/text/normalize.h"

namespace quorix {
namespace {

using EntityNumber = ClaimLog::EntityNumber;
using Frontier = std::vector<EntityNumber>;

// The numbers of the members of a resolved root's alias group (the group of
// the root's normal form) that some claim names, each once.
Frontier group_numbers(const UnionFind& aliases, const ClaimLog& log, const std::string& root) {
  // A table that never united anything makes every group the id alone, so
  // the usual store spares building a one-member set per walk.
  if (aliases.groups().empty()) {
    const bool normal = is_normalized_entity_id(root);
    const auto number = log.entity_number(normal ? root : normalize_entity_id(root));
    return number ? Frontier{*number} : Frontier{};
  }
  const UnionFind::MemberSet group = alias_group_of_root(aliases, root);
  Frontier numbers;
  numbers.reserve(group.size());
  for (const std::string& member : group) {
    if (const auto number = log.entity_number(member)) numbers.push_back(*number);
  }
  return numbers;
}

}  // namespace

std::vector<std::string> MemoryBackend::neighbors(std::string_view entity_id) const {
  const std::string root = alias_root_of(aliases, entity_id);
  const auto root_number = claim_log.entity_number(root);
  if (!root_number) return {};
  // Only the root's own claims are read; the group decides which end of a
  // claim is the far one, so a claim between two members yields a member.
  // Most entities have no alias: their group is the root alone.
  const Frontier group = group_numbers(aliases, claim_log, root);
  NumberSet members;
  if (group.size() > 1) {
    members.reserve(group.size());
    for (const EntityNumber member : group) members.insert(member);
  }
  const auto in_group = [&](EntityNumber entity) {
    return group.size() > 1 ? members.contains(entity) : group.size() == 1 && entity == group[0];
  };
  const ClaimLog::Positions& positions = claim_log.entity_positions(*root_number);
  NumberSet found;
  found.reserve(positions.size());
  for (const uint64_t position : positions) {
    if (!claim_visible(claim_log.entries()[position])) continue;
    const ClaimLog::Endpoints ends = claim_log.endpoints(position);
    found.insert(in_group(ends.subject) ? ends.object : ends.subject);
  }
  std::vector<std::string> ids;
  ids.reserve(found.size());
  found.for_each([&](EntityNumber entity) { ids.push_back(claim_log.entity_id(entity)); });
  return ids;
}

ShownClaimsAtDepth MemoryBackend::bfs_claims_shown(std::string_view entity_id,
                                                   uint64_t max_depth) const {
  const std::string root = alias_root_of(aliases, entity_id);
  NumberSet visited;
  Frontier frontier;
  for (const EntityNumber member : group_numbers(aliases, claim_log, root)) {
    if (visited.insert(member)) frontier.push_back(member);
  }
  ShownClaimsAtDepth rows;
  Frontier next;
  for (uint64_t depth = 1; depth <= max_depth && !frontier.empty(); ++depth) {
    next.clear();
    for (const uint64_t position : claim_log.claims_for_entities(frontier)) {
      const Claim& claim = claim_log.entries()[position];
      // A hidden claim is neither listed nor followed.
      if (!claim_visible(claim)) continue;
      rows.push_back({{&claim, current_status(claim)}, depth});
      const ClaimLog::Endpoints ends = claim_log.endpoints(position);
      if (visited.insert(ends.subject)) next.push_back(ends.subject);
      if (visited.insert(ends.object)) next.push_back(ends.object);
    }
    frontier.swap(next);
  }
  return rows;
}

std::vector<std::pair<Claim, uint64_t>> MemoryBackend::bfs_claims(std::string_view entity_id,
                                                                  uint64_t max_depth) const {
  std::vector<std::pair<Claim, uint64_t>> rows;
  const ShownClaimsAtDepth shown = bfs_claims_shown(entity_id, max_depth);
  rows.reserve(shown.size());
  // Copied in place: a claim is large enough for an extra move to show.
  for (const auto& [claim, depth] : shown) {
    rows.emplace_back(*claim.claim, depth).first.status = claim.status;
  }
  return rows;
}

bool MemoryBackend::path_exists(std::string_view entity_a, std::string_view entity_b,
                                uint64_t max_depth) const {
  const std::string from = alias_root_of(aliases, entity_a);
  const std::string to = alias_root_of(aliases, entity_b);
  if (from == to) return true;
  // An end that no claim names is joined to nothing.
  const auto start = claim_log.entity_number(from);
  const auto target = claim_log.entity_number(to);
  if (!start || !target) return false;
  // Every stored claim connects here, hidden or not, and only the target's
  // root ends the walk: other members of its alias group do not.
  NumberSet visited;
  visited.insert(*start);
  Frontier frontier{*start};
  Frontier next;
  for (uint64_t level = 0; level < max_depth && !frontier.empty(); ++level) {
    next.clear();
    for (const uint64_t position : claim_log.claims_for_entities(frontier)) {
      const ClaimLog::Endpoints ends = claim_log.endpoints(position);
      for (const EntityNumber end : {ends.subject, ends.object}) {
        if (end == *target) return true;
        if (visited.insert(end)) next.push_back(end);
      }
    }
    frontier.swap(next);
  }
  return false;
}

}  // namespace quorix

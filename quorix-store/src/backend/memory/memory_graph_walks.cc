// Breadth-first walks over the claim log: neighbors, bfs_claims and
// path_exists. Each level reads the claims of its whole frontier with one
// claims_for_entities call; the visited set lets an entity into a frontier
// once, so each entity's claim list is read at most once per walk.
#include <string>
#include <unordered_set>
#include <utility>

#include "backend/memory/memory_backend.h"
#include "model/alias_lookup.h"

namespace quorix {

std::vector<std::string> MemoryBackend::neighbors(std::string_view entity_id) const {
  const std::string root = alias_root_of(aliases, entity_id);
  const UnionFind::MemberSet group = alias_group_of_root(aliases, root);
  // Only the root's own claims are read; the group decides which end of a
  // claim is the far one, so a claim between two members yields a member.
  std::unordered_set<std::string> found;
  for (const Claim* claim : claim_log.claims_by_entity(root)) {
    if (!claim_visible(*claim)) continue;
    found.insert(group.contains(claim->subject.id) ? claim->object.id : claim->subject.id);
  }
  return {found.begin(), found.end()};
}

std::vector<std::pair<Claim, uint64_t>> MemoryBackend::bfs_claims(std::string_view entity_id,
                                                                  uint64_t max_depth) const {
  UnionFind::MemberSet frontier = alias_group_of(aliases, entity_id);
  std::unordered_set<std::string> visited = frontier;
  std::vector<std::pair<Claim, uint64_t>> rows;
  for (uint64_t depth = 1; depth <= max_depth && !frontier.empty(); ++depth) {
    UnionFind::MemberSet next;
    for (const Claim* claim : claim_log.claims_for_entities(frontier)) {
      // A hidden claim is neither listed nor followed.
      if (!claim_visible(*claim)) continue;
      rows.emplace_back(current_copy(*claim), depth);
      for (const std::string* id : {&claim->subject.id, &claim->object.id}) {
        if (visited.insert(*id).second) next.insert(*id);
      }
    }
    frontier = std::move(next);
  }
  return rows;
}

bool MemoryBackend::path_exists(std::string_view entity_a, std::string_view entity_b,
                                uint64_t max_depth) const {
  const std::string from = alias_root_of(aliases, entity_a);
  const std::string to = alias_root_of(aliases, entity_b);
  if (from == to) return true;
  // Every stored claim connects here, hidden or not, and only the target's
  // root ends the walk: other members of its alias group do not.
  std::unordered_set<std::string> visited{from};
  std::unordered_set<std::string> frontier{from};
  for (uint64_t level = 0; level < max_depth && !frontier.empty(); ++level) {
    std::unordered_set<std::string> next;
    for (const Claim* claim : claim_log.claims_for_entities(frontier)) {
      for (const std::string* id : {&claim->subject.id, &claim->object.id}) {
        if (*id == to) return true;
        if (visited.insert(*id).second) next.insert(*id);
      }
    }
    frontier = std::move(next);
  }
  return false;
}

}  // namespace quorix

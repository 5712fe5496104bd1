/*
 * Keeps alias ids in a union-find built on three maps: parent links (an absent link or a self-link
 * marks a root), ranks of roots (absent counts as 0), and each root's full member set, so a group
 * is read without a scan. unite merges by rank and moves the losing root's members across; detach
 * removes one id and repairs links, rank and group. find compresses paths; the readonly lookups
 * leave the maps unchanged.
 */
#include "model/aliases/union_find.h"

#include <utility>

namespace quorix {
namespace {

UnionFind::RankMap read_rank_map(RecordReader& r) {
  const uint64_t count = r.u64();
  UnionFind::RankMap map;
  map.reserve(RecordReader::reserve_count(count, sizeof(std::string) + sizeof(uint64_t)));
  for (uint64_t i = 0; i < count && r.ok(); ++i) {
    // The id is read into a local first so that it is taken before its rank; argument evaluation
    // order would not guarantee that.
    std::string id = r.text();
    map.insert_or_assign(std::move(id), r.u64());
  }
  return map;
}

UnionFind::GroupMap read_group_map(RecordReader& r) {
  const uint64_t count = r.u64();
  UnionFind::GroupMap map;
  map.reserve(RecordReader::reserve_count(count, sizeof(std::string) + sizeof(UnionFind::MemberSet)));
  for (uint64_t i = 0; i < count && r.ok(); ++i) {
    std::string root = r.text();
    map.insert_or_assign(std::move(root), r.text_set());
  }
  return map;
}

}  // namespace

UnionFind::UnionFind(ParentMap parent, RankMap rank, GroupMap groups)
    : parent_(std::move(parent)), rank_(std::move(rank)), groups_(std::move(groups)) {
  // Decoded parent links can form cycles, which would make root_of loop forever, so they are
  // broken before any lookup.
  break_parent_cycles();
}

// Follows every id's parent chain once, marking ids as they are passed. A
// walk ends at a root or at an id an earlier walk already settled; meeting an
// id of the current walk again means the chain closed into a cycle, and that
// id becomes a root. Each id joins one walk only, so the whole pass is linear.
void UnionFind::break_parent_cycles() {
  enum class Mark : uint8_t { kOnCurrentWalk, kSettled };
  std::unordered_map<std::string_view, Mark> marks;
  marks.reserve(parent_.size());
  std::vector<Mark*> walk;
  std::vector<std::string> new_roots;

  for (const auto& entry : parent_) {
    walk.clear();
    const std::string* cur = &entry.first;
    while (true) {
      auto [mark, unseen] = marks.try_emplace(*cur, Mark::kOnCurrentWalk);
      if (!unseen) {
        // Example: with a→b and b→a, a walk from a marks a and b and then meets a again, so a
        // becomes a root, leaving b→a.
        if (mark->second == Mark::kOnCurrentWalk) new_roots.push_back(*cur);
        break;
      }
      walk.push_back(&mark->second);
      auto next = parent_.find(*cur);
      if (next == parent_.end() || next->second == *cur) break;
      cur = &next->second;
    }
    for (Mark* passed : walk) *passed = Mark::kSettled;
  }
  // Erasing waits until the pass ends because the string_view keys in marks point into parent_'s
  // strings.
  for (const auto& id : new_roots) parent_.erase(id);
}

const std::string& UnionFind::root_of(const std::string& id) const {
  const std::string* cur = &id;
  for (auto it = parent_.find(*cur); it != parent_.end() && it->second != *cur;
       it = parent_.find(*cur)) {
    cur = &it->second;
  }
  return *cur;
}

std::string UnionFind::find_readonly(const std::string& id) const { return root_of(id); }

// Example: with c→b→a, find(c) rewrites both c's link and b's link to point straight at a.
std::string UnionFind::find(const std::string& id) {
  std::string root = root_of(id);
  const std::string* cur = &id;
  while (*cur != root) {
    auto entry = parent_.find(*cur);
    if (entry == parent_.end()) break;
    // Look up the next hop before its text is overwritten; from then on the
    // walk follows the map's keys, which never change.
    auto next = parent_.find(entry->second);
    entry->second = root;
    if (next == parent_.end()) break;
    cur = &next->first;
  }
  return root;
}

UnionFind::MemberSet UnionFind::group_of_root(const std::string& root,
                                              const std::string& id) const {
  auto members = groups_.find(root);
  // An id that has no group entry is reported as a singleton of the id as asked.
  return members != groups_.end() ? members->second : MemberSet{id};
}

UnionFind::MemberSet UnionFind::group(const std::string& id) {
  return group_of_root(find(id), id);
}

UnionFind::MemberSet UnionFind::group_readonly(const std::string& id) const {
  return group_of_root(root_of(id), id);
}

uint64_t UnionFind::rank_of(const std::string& root) const {
  auto it = rank_.find(root);
  return it == rank_.end() ? 0 : it->second;
}

void UnionFind::unite(const std::string& a, const std::string& b) {
  const std::string root_a = find(a);
  const std::string root_b = find(b);
  if (root_a == root_b) return;

  const uint64_t rank_a = rank_of(root_a);
  const uint64_t rank_b = rank_of(root_b);
  // When ranks are equal, b's root wins and its rank grows by one; otherwise the higher-ranked
  // root stays the root.
  const bool a_wins = rank_a > rank_b;
  const std::string& root = a_wins ? root_a : root_b;
  const std::string& child = a_wins ? root_b : root_a;

  parent_.insert_or_assign(child, root);
  if (rank_a == rank_b) rank_.insert_or_assign(root, rank_a + 1);

  MemberSet moved;
  if (auto child_group = groups_.extract(child)) {
    moved = std::move(child_group.mapped());
  } else {
    moved.insert(child);
  }
  auto [members, created] = groups_.try_emplace(root);
  // A winning root without an entry was a singleton, so it first joins its own new group.
  if (created) members->second.insert(root);
  members->second.merge(moved);
}

std::vector<std::string> UnionFind::children_of(const std::string& id) const {
  std::vector<std::string> children;
  for (const auto& [key, parent] : parent_) {
    if (parent == id && key != id) children.push_back(key);
  }
  return children;
}

// Example: if b's root is a, b's children move to a and b leaves a's group. If b is a root with
// children, its first child becomes heir and takes b's rank and its remaining members.
void UnionFind::detach(const std::string& id) {
  const std::string root = find(id);
  if (root != id) {
    for (const auto& child : children_of(id)) parent_.insert_or_assign(child, root);
    if (auto members = groups_.find(root); members != groups_.end()) members->second.erase(id);
  } else if (auto kids = children_of(id); !kids.empty()) {
    const std::string& heir = kids.front();
    parent_.erase(heir);
    for (size_t i = 1; i < kids.size(); ++i) parent_.insert_or_assign(kids[i], heir);
    const uint64_t inherited_rank = rank_of(id);
    rank_.erase(id);
    rank_.insert_or_assign(heir, inherited_rank);
    if (auto old_group = groups_.extract(id)) {
      old_group.mapped().erase(id);
      groups_.insert_or_assign(heir, std::move(old_group.mapped()));
    }
  } else {
    groups_.erase(id);
  }
  // In every case the id's own link and rank go, so afterwards it is its own root and a singleton.
  parent_.erase(id);
  rank_.erase(id);
}

DecodeResult<UnionFind> decode_union_find(std::string_view bytes) {
  RecordReader reader(bytes);
  UnionFind::ParentMap parent = reader.text_map();
  UnionFind::RankMap rank = read_rank_map(reader);
  UnionFind::GroupMap groups = read_group_map(reader);
  // Each reader stops once it fails, so an error in any of the three maps surfaces here and the
  // partial maps are dropped.
  if (!reader.ok()) return unexpected(reader.take_error());
  return UnionFind(std::move(parent), std::move(rank), std::move(groups));
}

}  // namespace quorix

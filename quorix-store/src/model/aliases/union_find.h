// UnionFind: the alias table. A disjoint-set forest over entity-id texts
// (compared byte for byte, never normalised here) with union by rank, path
// compression, and an explicit member set per root so that a whole alias
// group is one lookup instead of a scan.
//
// - parent: k -> p means k's parent is p. An id without an entry, or with an
//   entry naming itself, is a root.
// - rank: the union-by-rank bound of a root; absent means 0. unite never
//   removes an entry; only detach does.
// - groups: for a root that was ever united, every id whose root it is, the
//   root included. Singletons that were never united have no entry.
// An id in no map is a singleton: its root is itself, its group {id}.
//
// No operation fails. find, group, unite and detach change the table and need
// exclusive access; find_readonly and group_readonly only read it. Every
// result is a fresh copy. Set and list results have no defined order.
//
// Stored form: parent, rank, groups in that order (an empty table is 24
// bytes). A stored table can only hold a parent cycle if it was damaged; a
// table built from stored parts breaks such cycles so that no root search
// can loop.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/records/record_codec.h"

namespace quorix {

class UnionFind {
 public:
  using ParentMap = std::unordered_map<std::string, std::string>;
  using RankMap = std::unordered_map<std::string, uint64_t>;
  using MemberSet = std::unordered_set<std::string>;
  using GroupMap = std::unordered_map<std::string, MemberSet>;

  UnionFind() = default;
  // A table from stored parts. Where parent links form a cycle, one id of
  // each cycle loses its parent entry and becomes the cycle's root.
  UnionFind(ParentMap parent, RankMap rank, GroupMap groups);

  // The root of id; compresses the path so that every id on it points
  // straight at the root.
  std::string find(const std::string& id);
  std::string find_readonly(const std::string& id) const;

  // The alias group of id: a copy of its root's member set, or {id} when the
  // root has none.
  MemberSet group(const std::string& id);
  MemberSet group_readonly(const std::string& id) const;

  // Joins the groups of a and b. On equal ranks the root of b wins, so a
  // subject/object pair makes the object's root the root.
  void unite(const std::string& a, const std::string& b);

  // Makes id a singleton and keeps the rest of its group together: a member's
  // children move to its root; a root's first child (in parent-map order)
  // takes over its rank, group and other children.
  void detach(const std::string& id);

  // The ids whose parent entry names id (itself excluded); scans the table.
  std::vector<std::string> children_of(const std::string& id) const;

  const ParentMap& parent() const { return parent_; }
  const RankMap& rank() const { return rank_; }
  const GroupMap& groups() const { return groups_; }

 private:
  // The root of id, as a reference into the table or to id itself.
  const std::string& root_of(const std::string& id) const;
  // The member set of root, or {id} when root has none.
  MemberSet group_of_root(const std::string& root, const std::string& id) const;
  uint64_t rank_of(const std::string& root) const;
  void break_parent_cycles();

  ParentMap parent_;
  RankMap rank_;
  GroupMap groups_;
};

template <class Sink>
void encode_fields(Sink& s, const UnionFind& table) {
  encode_text_map(s, table.parent());
  s.u64(table.rank().size());
  for (const auto& [id, rank] : table.rank()) {
    s.text(id);
    s.u64(rank);
  }
  s.u64(table.groups().size());
  for (const auto& [root, members] : table.groups()) {
    s.text(root);
    encode_text_set(s, members);
  }
}

// Reads one table from the start of `bytes` (trailing bytes are ignored) and
// breaks any parent cycle it holds.
DecodeResult<UnionFind> decode_union_find(std::string_view bytes);

}  // namespace quorix

/*
 * Checks UnionFind only through its public calls and compares the whole parent, rank and groups
 * maps after each scenario. The scenarios are unknown ids, how unite picks a root, path
 * compression, copies from group, both shapes of detach, stored size and round trip, and cycle
 * breaking on decode. Damaged stored bytes are written by hand with the record sinks, because a
 * table object cannot be made to hold a cycle. No test relies on hash-map order; where that order
 * decides the outcome, the test accepts either result.
 */
#include "model/aliases/union_find.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace quorix {
namespace {

using ParentMap = UnionFind::ParentMap;
using RankMap = UnionFind::RankMap;
using GroupMap = UnionFind::GroupMap;
using MemberSet = UnionFind::MemberSet;

// Compares each map as a whole, so a stale rank or group entry left behind fails just as a missing
// one does.
void expect_table(const UnionFind& t, const ParentMap& parent, const RankMap& rank,
                  const GroupMap& groups) {
  EXPECT_EQ(t.parent(), parent);
  EXPECT_EQ(t.rank(), rank);
  EXPECT_EQ(t.groups(), groups);
}

// Starts from an empty table and calls unite on each pair in the order given.
UnionFind united(const std::vector<std::pair<std::string, std::string>>& pairs) {
  UnionFind t;
  for (const auto& [a, b] : pairs) t.unite(a, b);
  return t;
}

// An id the table never saw answers as itself from every lookup, and detaching it leaves the one
// stored union untouched.
TEST(UnionFindTest, UnknownIdIsASingletonAndAddsNothing) {
  UnionFind t = united({{"a", "b"}});
  EXPECT_EQ(t.find_readonly("x"), "x");
  EXPECT_EQ(t.find("x"), "x");
  EXPECT_EQ(t.group_readonly("x"), MemberSet{"x"});
  EXPECT_EQ(t.group("x"), MemberSet{"x"});
  t.detach("x");
  expect_table(t, {{"a", "b"}}, {{"b", 1}}, {{"b", {"a", "b"}}});
}

TEST(UnionFindTest, UniteChoosesRootByRankAndSecondArgumentOnTies) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> unites;
    ParentMap parent;
    RankMap rank;
    GroupMap groups;
  };
  // In the equal-ranks case the first two unions make roots x2 and y2, each of rank 1. Joining x1
  // with y1 then ties at 1, so y2 wins and rises to 2, while x2 keeps its now unused rank entry of
  // 1. In "already joined", repeated and reversed unions change nothing once both ids share root
  // b.
  const Case cases[] = {
      {"two singletons: the second wins", {{"a", "b"}}, {{"a", "b"}}, {{"b", 1}}, {{"b", {"a", "b"}}}},
      {"lower rank goes under",
       {{"a", "b"}, {"c", "a"}},
       {{"a", "b"}, {"c", "b"}},
       {{"b", 1}},
       {{"b", {"a", "b", "c"}}}},
      {"equal ranks 1: the second root wins and grows",
       {{"x1", "x2"}, {"y1", "y2"}, {"x1", "y1"}},
       {{"x1", "x2"}, {"y1", "y2"}, {"x2", "y2"}},
       {{"x2", 1}, {"y2", 2}},
       {{"y2", {"x1", "x2", "y1", "y2"}}}},
      {"same id", {{"a", "a"}}, {}, {}, {}},
      {"already joined", {{"a", "b"}, {"b", "a"}, {"a", "b"}}, {{"a", "b"}}, {{"b", 1}},
       {{"b", {"a", "b"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_table(united(c.unites), c.parent, c.rank, c.groups);
  }
}

// Chain a -> b -> d: the read-only search leaves the chain as it is, while find rewrites a to
// point at d directly.
TEST(UnionFindTest, FindCompressesAndFindReadonlyDoesNot) {
  UnionFind t(ParentMap{{"a", "b"}, {"b", "d"}}, {}, {});
  EXPECT_EQ(t.find_readonly("a"), "d");
  EXPECT_EQ(t.parent(), (ParentMap{{"a", "b"}, {"b", "d"}}));
  EXPECT_EQ(t.find("a"), "d");
  EXPECT_EQ(t.parent(), (ParentMap{{"a", "d"}, {"b", "d"}}));
}

// An entry naming itself ends the root search instead of looping on it.
TEST(UnionFindTest, SelfEntryMarksARoot) {
  UnionFind t(ParentMap{{"r", "r"}, {"a", "r"}}, {}, {});
  EXPECT_EQ(t.find_readonly("a"), "r");
  EXPECT_EQ(t.find("a"), "r");
  EXPECT_EQ(t.find("r"), "r");
}

TEST(UnionFindTest, GroupIsACopyOfTheRootsMembers) {
  UnionFind t = united({{"a", "b"}, {"c", "b"}});
  const MemberSet all{"a", "b", "c"};
  MemberSet g = t.group("a");
  EXPECT_EQ(g, all);
  // Changing the returned set must not reach the stored group, which the next two lookups confirm.
  g.insert("z");
  EXPECT_EQ(t.group_readonly("c"), all);
  EXPECT_EQ(t.group_readonly("b"), all);
}

// In the member case, unite(b, d) ties at rank 1, so d becomes the root with rank 2. Detaching b
// then moves a up to d and drops b's rank entry.
TEST(UnionFindTest, DetachLeavesTheRestOfTheGroupTogether) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> unites;
    std::vector<std::string> detached;
    ParentMap parent;
    RankMap rank;
    GroupMap groups;
  };
  // In the four-id case b is a member of d's group and a is b's child.
  const Case cases[] = {
      {"only other member of its root", {{"a", "b"}}, {"a"}, {}, {{"b", 1}}, {{"b", {"b"}}}},
      {"member with a child: the child moves to the root",
       {{"a", "b"}, {"c", "d"}, {"b", "d"}},
       {"b"},
       {{"a", "d"}, {"c", "d"}},
       {{"d", 2}},
       {{"d", {"a", "c", "d"}}}},
      {"root left without children drops its group", {{"a", "b"}}, {"a", "b"}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnionFind t = united(c.unites);
    for (const auto& id : c.detached) t.detach(id);
    expect_table(t, c.parent, c.rank, c.groups);
  }
}

// b has children a and c, and which one becomes heir depends on the parent map's hash order. So
// the test asks the table for the heir and checks everything else against that answer.
TEST(UnionFindTest, DetachOfRootHandsEverythingToOneChild) {
  UnionFind t = united({{"a", "b"}, {"c", "b"}});
  t.detach("b");

  const std::string heir = t.find_readonly("a");
  ASSERT_TRUE(heir == "a" || heir == "c") << heir;
  const std::string other = heir == "a" ? "c" : "a";
  expect_table(t, {{other, heir}}, {{heir, 1}}, {{heir, {"a", "c"}}});
  EXPECT_EQ(t.group("b"), MemberSet{"b"});
}

TEST(UnionFindTest, EncodedSizeAndRoundTrip) {
  struct Case {
    const char* name;
    UnionFind table;
    uint64_t size;
  };
  // The sizes count 8 bytes for every count and 8 plus the text length for every text, so an empty
  // table is three zero counts. In "two groups", parent has four entries of two one-letter texts
  // (18 each), rank has three (b, d, y: 17 each), and the groups are d with four members and y
  // with two.
  const Case cases[] = {
      {"empty", UnionFind(), 24},
      {"one union", united({{"a", "b"}}), 8 + (8 + 1 + 8 + 1) + 8 + (8 + 1 + 8) +
                                              8 + (8 + 1 + 8 + (8 + 1) + (8 + 1))},
      {"two groups", united({{"a", "b"}, {"c", "d"}, {"b", "d"}, {"x", "y"}}),
       8 + 4 * 18 + 8 + 3 * 17 + 8 + (9 + 8 + 4 * 9) + (9 + 8 + 2 * 9)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = encode_record(c.table);
    EXPECT_EQ(bytes.size(), c.size);
    auto decoded = decode_union_find(bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
    expect_table(*decoded, c.table.parent(), c.table.rank(), c.table.groups());
  }
}

TEST(UnionFindTest, DecodeFailsWhenBytesEndEarly) {
  const std::string bytes = encode_record(united({{"a", "b"}}));
  // Every proper prefix, the empty one included, must be rejected.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(decode_union_find(bytes.substr(0, cut)).has_value()) << "cut at " << cut;
  }
}

// A stored table with only parent entries, written as-is: a table object
// cannot hold a cycle, so damaged bytes are built by hand.
std::string stored_parents(const ParentMap& parent) {
  // Measures the parent map first, then adds 16 bytes for the two zero counts written after it.
  SizeSink sizer;
  encode_text_map(sizer, parent);
  std::string bytes(sizer.size() + 16, '\0');
  BufferSink sink(bytes.data());
  encode_text_map(sink, parent);
  sink.u64(0);  // rank
  sink.u64(0);  // groups
  return bytes;
}

// True when every parent chain reaches a root within as many steps as there
// are entries.
bool chains_end(const ParentMap& parent) {
  // Follows each entry's chain until an id with no entry or with a self entry; taking more steps
  // than there are entries can only mean a loop.
  for (const auto& entry : parent) {
    const std::string* cur = &entry.first;
    size_t steps = 0;
    for (auto it = parent.find(*cur); it != parent.end() && it->second != *cur;
         it = parent.find(*cur)) {
      if (++steps > parent.size()) return false;
      cur = &it->second;
    }
  }
  return true;
}

TEST(UnionFindTest, DecodeBreaksParentCycles) {
  struct Case {
    const char* name;
    ParentMap parent;
    std::vector<std::vector<std::string>> components;  // ids that share a root
    size_t entries_removed;
  };
  // entries_removed is one per cycle, since the constructor drops one parent entry from each
  // cycle. In the four-cycle case the tail e -> c must end under the same root as the cycle.
  const Case cases[] = {
      {"two-cycle", {{"a", "b"}, {"b", "a"}}, {{"a", "b"}}, 1},
      {"four-cycle with a tail",
       {{"a", "b"}, {"b", "c"}, {"c", "d"}, {"d", "a"}, {"e", "c"}},
       {{"a", "b", "c", "d", "e"}},
       1},
      {"two cycles",
       {{"a", "b"}, {"b", "a"}, {"x", "y"}, {"y", "z"}, {"z", "x"}},
       {{"a", "b"}, {"x", "y", "z"}},
       2},
      {"self entries are roots, not cycles", {{"r", "r"}, {"a", "r"}}, {{"a", "r"}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_union_find(stored_parents(c.parent));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
    UnionFind& t = *decoded;
    // Only the count is checked, not which id of a cycle lost its entry.
    EXPECT_EQ(t.parent().size(), c.parent.size() - c.entries_removed);
    ASSERT_TRUE(chains_end(t.parent()));
    for (const auto& component : c.components) {
      const std::string root = t.find_readonly(component.front());
      for (const auto& id : component) {
        EXPECT_EQ(t.find_readonly(id), root) << id;
        // find has to agree with find_readonly and terminate on the repaired table as well.
        EXPECT_EQ(t.find(id), root) << id;
      }
    }
  }
}

}  // namespace
}  // namespace quorix

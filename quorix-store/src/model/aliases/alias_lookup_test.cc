#include "model/aliases/alias_lookup.h"

#include <gtest/gtest.h>

namespace quorix {
namespace {

using MemberSet = UnionFind::MemberSet;

TEST(AliasLookupTest, CallersIdIsNormalisedBeforeItsRootIsFound) {
  UnionFind aliases;
  aliases.unite("tp53", "p53");
  EXPECT_EQ(alias_root_of(aliases, "  TP53 "), "p53");
  EXPECT_EQ(alias_group_of(aliases, "TP53"), (MemberSet{"tp53", "p53"}));
}

TEST(AliasLookupTest, GroupIsTakenUnderTheNormalisedRoot) {
  // The claim's raw object text became the root; its normalised form is an
  // id of its own, outside the group.
  UnionFind aliases;
  aliases.unite("tp53", "P53");
  EXPECT_EQ(alias_root_of(aliases, "tp53"), "P53");
  EXPECT_EQ(alias_group_of(aliases, "tp53"), MemberSet{"p53"});
  EXPECT_EQ(alias_group_of_root(aliases, "P53"), MemberSet{"p53"});
}

TEST(AliasLookupTest, UnknownIdIsItsOwnNormalisedSingleton) {
  const UnionFind aliases;
  EXPECT_EQ(alias_root_of(aliases, "Gene  X"), "gene x");
  EXPECT_EQ(alias_group_of(aliases, "Gene  X"), MemberSet{"gene x"});
}

}  // namespace
}  // namespace quorix

/*
 * Tests the Store alias lookups against an LMDB-backed store whose alias table is swapped out in
 * SetUp. It checks that ids are normalised before the lookup, that the readonly lookups leave the
 * parent links as they were, and that the compressing lookups re-link "a" straight to "c" without
 * setting the alias state's dirty flag.
 */
#include <gtest/gtest.h>

#include <string>

#include "backend/lmdb/meta/lmdb_alias_state.h"
#include "store/store_test_support.h"

namespace quorix {
namespace {

using testing_support::lmdb_of;
using testing_support::open_store;
using testing_support::TempDir;

// A chain "a" -> "b" -> "c": "a" is two links from its root, so a lookup
// that compresses paths re-links it and one that does not leaves it.
class StoreAliasesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // replace_table_for_testing swaps in the whole table, with parent links a->b and b->c and c's
    // group of a, b and c, so calling SetUp again restores the two-link chain.
    lmdb_of(store_).alias_state().replace_table_for_testing(
        UnionFind({{"a", "b"}, {"b", "c"}}, {{"c", 1}}, {{"c", {"a", "b", "c"}}}));
  }
  const std::string& parent_of_a() { return lmdb_of(store_).alias_table().parent().at("a"); }

  TempDir dir_;
  Store store_ = open_store(dir_.path().string());
};

TEST_F(StoreAliasesTest, IdsAreNormalisedBeforeTheLookup) {
  EXPECT_EQ(store_.resolve_readonly("  A "), "c");
  EXPECT_EQ(store_.resolve("B"), "c");
  EXPECT_EQ(store_.get_alias_group_readonly("C"), (UnionFind::MemberSet{"a", "b", "c"}));
  // An id that is not in the table resolves to its own normalised form, with the case folded and
  // the inner double space cut to one.
  EXPECT_EQ(store_.resolve("Unlinked  ID"), "unlinked id");
  EXPECT_EQ(store_.get_alias_group("Unlinked  ID"), (UnionFind::MemberSet{"unlinked id"}));
}

TEST_F(StoreAliasesTest, ReadonlyLookupsLeaveTheTableAlone) {
  (void)store_.resolve_readonly("a");
  (void)store_.get_alias_group_readonly("a");
  EXPECT_EQ(parent_of_a(), "b");
}

TEST_F(StoreAliasesTest, CompressingLookupsRelinkWithoutMarkingTheTableChanged) {
  (void)store_.resolve("a");
  EXPECT_EQ(parent_of_a(), "c");
  EXPECT_FALSE(lmdb_of(store_).alias_state().dirty());

  // SetUp runs again so that get_alias_group starts from the uncompressed chain; otherwise a's
  // parent would already be "c" from the resolve call and the check would prove nothing.
  SetUp();
  (void)store_.get_alias_group("a");
  EXPECT_EQ(parent_of_a(), "c");
  EXPECT_FALSE(lmdb_of(store_).alias_state().dirty());
}

}  // namespace
}  // namespace quorix

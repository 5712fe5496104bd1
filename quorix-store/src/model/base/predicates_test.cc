/*
 * Tests the predicate tables: composition priority, that a composed word outlives the caller's
 * strings, two-way inverses, ordered rule lookups, set memberships, and that every adjacency word
 * is also causal.
 */
#include "model/base/predicates.h"

#include <gtest/gtest.h>

#include <string>

namespace quorix {
namespace {

struct ComposeCase {
  std::string_view first;
  std::string_view second;
  std::string_view expected;
};

TEST(PredicatesTest, ComposePredicates) {
  // The groups follow compose_predicates' priority: associative words first, then rules, then a
  // repeated causal word, and otherwise associated_with.
  const ComposeCase cases[] = {
      // Rule table.
      {"activates", "inhibits", "inhibits"},
      {"inhibits", "downregulates", "upregulates"},
      {"causes", "prevents", "prevents"},
      {"prevents", "inhibits", "activates"},
      // A rule for a word with itself wins over repeating the word.
      {"prevents", "prevents", "causes"},
      {"inhibits", "inhibits", "activates"},
      // A causal word without a rule, repeated.
      {"promotes", "promotes", "promotes"},
      // No rule and different words.
      {"promotes", "activates", "associated_with"},
      {"activates", "causes", "associated_with"},
      {"upregulates", "causes", "associated_with"},
      // Associative words on either side win over everything.
      {"same_as", "activates", "associated_with"},
      {"activates", "interacts_with", "associated_with"},
      {"same_as", "same_as", "associated_with"},
      // Words outside the causal set, repeated.
      {"frobnicates", "frobnicates", "associated_with"},
      {"Activates", "Activates", "associated_with"},
      {"not_same_as", "not_same_as", "associated_with"},
      {"treats", "treats", "associated_with"},
  };
  for (const ComposeCase& c : cases) {
    // The streamed pair names the failing case in the test output.
    EXPECT_EQ(compose_predicates(c.first, c.second), c.expected) << c.first << " then " << c.second;
  }
}

TEST(PredicatesTest, ComposeResultOutlivesTheArguments) {
  std::string first = "promotes";
  std::string second = "promotes";
  const std::string_view result = compose_predicates(first, second);
  // These are same-length overwrites, so a view into either argument would now read the new bytes
  // instead of "promotes".
  first.assign("xxxxxxxx");
  second.assign("yyyyyyyy");
  EXPECT_EQ(result, "promotes");
}

TEST(PredicatesTest, InverseWorksBothWays) {
  EXPECT_EQ(inverse_predicate("treated_by"), "treats");
  EXPECT_EQ(inverse_predicate("treats"), "treated_by");
  EXPECT_EQ(inverse_predicate("caused_by"), "causes");
  EXPECT_EQ(inverse_predicate("destabilizes"), "destabilized_by");
  // "regulates" is causal, yet it has no inverse entry.
  EXPECT_EQ(inverse_predicate("regulates"), std::nullopt);
  // Lookups are case-sensitive.
  EXPECT_EQ(inverse_predicate("Causes"), std::nullopt);
}

TEST(PredicatesTest, CompositionRuleLookup) {
  EXPECT_EQ(composition_rule("causes", "activates"), "activates");
  // Rules are ordered, and the reversed pair has none.
  EXPECT_EQ(composition_rule("activates", "causes"), std::nullopt);
  // A repeated causal word has no rule; only compose_predicates returns it.
  EXPECT_EQ(composition_rule("promotes", "promotes"), std::nullopt);
}

TEST(PredicatesTest, SetMemberships) {
  EXPECT_TRUE(is_causal_predicate("enhances"));
  EXPECT_TRUE(is_causal_predicate("demethylates"));
  EXPECT_FALSE(is_causal_predicate("targets"));
  EXPECT_FALSE(is_causal_predicate("Activates"));

  EXPECT_TRUE(is_associative_predicate("same_as"));
  EXPECT_TRUE(is_associative_predicate("expresses"));
  // not_same_as is an alias word but, unlike same_as, it is not associative.
  EXPECT_FALSE(is_associative_predicate("not_same_as"));

  EXPECT_TRUE(is_alias_predicate("same_as"));
  EXPECT_TRUE(is_alias_predicate("not_same_as"));
  EXPECT_FALSE(is_alias_predicate("associated_with"));

  EXPECT_TRUE(is_causal_adj_predicate("regulates"));
  EXPECT_TRUE(is_causal_adj_predicate("blocks"));
  // enhances is causal but lies outside the adjacency list.
  EXPECT_FALSE(is_causal_adj_predicate("enhances"));
}

TEST(PredicatesTest, CausalAdjPredicatesAreAllCausal) {
  // The adjacency list must be a subset of the causal set.
  for (std::string_view word : kCausalAdjPredicates) EXPECT_TRUE(is_causal_predicate(word)) << word;
}

}  // namespace
}  // namespace quorix

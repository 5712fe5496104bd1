/*
 * Checks that each Store analytics call forwards to an LMDB back end and returns what the
 * fixture's three claims and two registered genes imply. It also checks that after close every one
 * of these calls faults with the closed-environment text. SetUp fills the store through the public
 * insert and upsert calls, so the counts come from the back end's own bookkeeping.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "backend/lmdb/testing/lmdb_analytics_fixture.h"
#include "store/store_test_support.h"

namespace quorix {
namespace {

using testing_support::fault_text;
using testing_support::open_store;
using testing_support::sourced;
using testing_support::TempDir;
using testing_support::typed;

// e -pa-> x twice from s1 (0.5, 1.0), e -pb-> x once from s1 (0.25); e, x
// registered genes.
class StoreAnalyticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // insert_claims_batch returns how many claims it stored. The ASSERT stops the test here if any
    // of the three is rejected, because every later count assumes all three are present.
    ASSERT_EQ(
        store_.insert_claims_batch({typed(sourced("c1", "e", "pa", "x", 0.5, "s1"), "gene"),
                                    typed(sourced("c2", "e", "pa", "x", 1.0, "s1"), "gene"),
                                    typed(sourced("c3", "e", "pb", "x", 0.25, "s1"), "gene")}),
        3u);
    store_.upsert_entity("e", "gene", "", std::nullopt, 0);
    store_.upsert_entity("x", "gene", "", std::nullopt, 0);
  }

  TempDir dir_;
  Store store_ = open_store(dir_.path().string());
};

TEST_F(StoreAnalyticsTest, ForwardsToTheBackEnd) {
  EXPECT_EQ(store_.predicate_counts(), (CountMap{{"pa", 2}, {"pb", 1}}));
  EXPECT_EQ(store_.source_id_counts(), (CountMap{{"s1", 3}}));
  EXPECT_EQ(store_.entity_predicate_counts("e"),
            (std::vector<PredicateCount>{{"pa", 2}, {"pb", 1}}));
  // x is the object of all three claims from s1, so the count is 3 and the last field is the three
  // confidences averaged: (0.5 + 1.0 + 0.25) / 3 = 1.75 / 3.
  EXPECT_EQ(store_.entity_source_counts("x"), (std::vector<SourceCount>{{"s1", 3, 1.75 / 3}}));
  // The pair e to x has two pa claims and one pb claim. 0.75 is the mean of the pa confidences 0.5
  // and 1.0, and 0.25 is the single pb confidence.
  EXPECT_EQ(store_.find_contradictions("pa", "pb"),
            (std::vector<Contradiction>{{"e", "x", 2, 1, 0.75, 0.25}}));
  const std::vector<std::string> expected = {"pa", "pc"};
  // Both registered genes carry pa but neither carries pc, so each lists only pc as missing.
  EXPECT_EQ(store_.gap_analysis("gene", expected, 0),
            (std::vector<EntityGap>{{"e", {"pc"}}, {"x", {"pc"}}}));
  // e and x each take part in all three claims, and all three come from s1 alone, so both reach
  // min_claims of 3.
  EXPECT_EQ(store_.find_single_source_entities(3).size(), 2u);
  EXPECT_EQ(store_.stats().total_claims, 3u);
  EXPECT_EQ(store_.stats().entity_types, (CountMap{{"gene", 2}}));
}

TEST_F(StoreAnalyticsTest, ClosedEnvironmentFaultsEveryQuery) {
  ASSERT_TRUE(store_.close());
  const std::vector<std::string> expected = {"pa"};
  // Each query is wrapped in a std::function so that one loop can check them all; the index
  // printed on failure names the query that did not fault.
  const std::function<void()> queries[] = {
      [&] { (void)store_.predicate_counts(); },
      [&] { (void)store_.source_id_counts(); },
      [&] { (void)store_.entity_predicate_counts("e"); },
      [&] { (void)store_.entity_source_counts("e"); },
      [&] { (void)store_.find_contradictions("pa", "pb"); },
      [&] { (void)store_.gap_analysis("gene", expected, 0); },
      [&] { (void)store_.find_single_source_entities(0); },
      [&] { (void)store_.stats(); },
  };
  for (size_t i = 0; i < std::size(queries); ++i) {
    EXPECT_EQ(fault_text(queries[i]), kClosedEnvironmentText) << "query " << i;
  }
}

}  // namespace
}  // namespace quorix

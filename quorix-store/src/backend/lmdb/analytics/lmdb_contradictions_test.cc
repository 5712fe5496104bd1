/*
 * Checks find_contradictions on both its paths, the counter databases and the visible claim
 * summaries, against one fixture of two contradicting pairs and one pair that has only pa. Tests
 * change visibility through tombstones, include_retracted and the namespace filter. They also
 * bulk-load claims past the counters and write raw counter entries, then check whether each path
 * gives the same rows or the expected different ones.
 */
#include <string>
#include <vector>

#include "backend/lmdb/layout/lmdb_counters.h"
#include "backend/lmdb/testing/lmdb_analytics_fixture.h"

namespace quorix {
namespace {

using testing_support::AnalyticsTest;
using testing_support::put_raw;
using testing_support::sorted_rows;
using testing_support::sourced;
using testing_support::tombstone;

using Rows = std::vector<Contradiction>;

std::string conf_pair(uint64_t count, double sum) {
  const auto bytes = conf_pair_bytes({count, sum});
  return {bytes.data(), bytes.size()};
}

Rows by_pair(Rows rows) {
  return sorted_rows(std::move(rows), [](const Contradiction& a, const Contradiction& b) {
    return std::tie(a.subject_id, a.object_id) < std::tie(b.subject_id, b.object_id);
  });
}

// x -> y: pa 0.5 and 1.0, pb 0.25; p -> q: pa and pb twice each; only_a:
// pa only.
class LmdbContradictions : public AnalyticsTest {
 protected:
  void SetUp() override {
    AnalyticsTest::SetUp();
    insert({sourced("a1", "x", "pa", "y", 0.5), sourced("a2", "x", "pa", "y", 1.0),
            sourced("b1", "x", "pb", "y", 0.25), sourced("a3", "p", "pa", "q", 0.5),
            sourced("a4", "p", "pa", "q", 0.5), sourced("b2", "p", "pb", "q", 1.0),
            sourced("b3", "p", "pb", "q", 1.0), sourced("a5", "only", "pa", "a", 0.5)});
  }

  // Each row reads subject, object, the claim count under each predicate and the average under
  // each. For x -> y under pa that is (0.5 + 1.0) / 2 = 0.75. p -> q comes first because it totals
  // 4 claims against x -> y's 3.
  const Rows expected_ = {{"p", "q", 2, 2, 0.5, 1.0}, {"x", "y", 2, 1, 0.75, 0.25}};
};

TEST_F(LmdbContradictions, SameRowsFromCountersAndFromClaims) {
  EXPECT_EQ(backend_.find_contradictions("pa", "pb"), expected_);
  // Once any tombstone exists, the answer comes from the summaries, so equal rows show that the
  // two paths agree.
  tombstone_an_unrelated_claim();
  EXPECT_EQ(backend_.find_contradictions("pa", "pb"), expected_);
  EXPECT_TRUE(backend_.find_contradictions("pa", "none").empty());
  EXPECT_TRUE(backend_.find_contradictions("none", "pb").empty());
}

TEST_F(LmdbContradictions, HiddenClaimsSendItToTheClaims) {
  tombstone(backend_, "b1");
  // With b1 hidden, x -> y has no pb claim left and drops out; include_retracted brings it back.
  EXPECT_EQ(backend_.find_contradictions("pa", "pb"), Rows{expected_[0]});
  backend_.include_retracted = true;
  EXPECT_EQ(backend_.find_contradictions("pa", "pb"), expected_);

  backend_.include_retracted = false;
  backend_.tombstoned.clear();
  backend_.namespace_filter = {"elsewhere"};
  // No claim is in namespace elsewhere, so both predicates' summaries are empty.
  EXPECT_TRUE(backend_.find_contradictions("pa", "pb").empty());
}

TEST_F(LmdbContradictions, SamePredicateTwice) {
  EXPECT_EQ(by_pair(backend_.find_contradictions("pb", "pb")),
            (Rows{{"p", "q", 2, 2, 1.0, 1.0}, {"x", "y", 1, 1, 0.25, 0.25}}));
}

TEST_F(LmdbContradictions, CountersWinOnceThePredicateHasAny) {
  insert_bulk_loaded({sourced("late", "x", "pb", "y", 0.75), sourced("bulk", "m", "pc", "n", 0.5),
                      sourced("bulk2", "m", "pb", "n", 0.5)});
  EXPECT_EQ(backend_.find_contradictions("pa", "pb"), expected_) << "bulk claims not counted";
  // pc has no counter entry, so the claims are counted and the bulk-loaded m -> n pair appears.
  // The pa query above still misses late.
  EXPECT_EQ(backend_.find_contradictions("pc", "pb"), (Rows{{"m", "n", 1, 1, 0.5, 0.5}}))
      << "pc has no counter: read from the claims";
}

TEST_F(LmdbContradictions, ZeroCountersMakeNoContradiction) {
  // Each of these pairs has a zero count on one side, so neither is reported and the fixture's
  // rows are unchanged.
  put_raw(*backend_.env, backend_.dbs.pred_pair_counts, "pa\x1Fzero_a\x1Fo", conf_pair(0, 0.0));
  put_raw(*backend_.env, backend_.dbs.pred_pair_counts, "pb\x1Fzero_a\x1Fo", conf_pair(1, 0.5));
  put_raw(*backend_.env, backend_.dbs.pred_pair_counts, "pa\x1Fzero_b\x1Fo", conf_pair(1, 0.5));
  put_raw(*backend_.env, backend_.dbs.pred_pair_counts, "pb\x1Fzero_b\x1Fo", conf_pair(0, 0.0));
  EXPECT_EQ(backend_.find_contradictions("pa", "pb"), expected_);
}

TEST_F(LmdbContradictions, ObjectKeepsFurtherSeparatorsOnTheCounters) {
  insert({sourced("a6", "s", "pa", "o\x1Fmore", 0.5), sourced("b4", "s", "pb", "o\x1Fmore", 0.5)});
  const Rows rows = backend_.find_contradictions("pa", "pb");
  ASSERT_EQ(rows.size(), 3u);
  // The counter key is split at the first separator after the subject, so later separators stay in
  // the object. With 2 claims this pair sorts last.
  EXPECT_EQ(rows[2], (Contradiction{"s", "o\x1Fmore", 1, 1, 0.5, 0.5}));
}

}  // namespace
}  // namespace quorix

/*
 * Runs the counter analytics on a fixture store to show which queries read the counter databases
 * and which fall back to an index or to the visible claim summaries. It also shows how hidden,
 * bulk-loaded and malformed entries change each answer. Raw puts of zero-count and short values
 * show that they give no row. The last test overwrites a claim summary to show it is still read
 * back from the stored claim.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "backend/lmdb/layout/lmdb_counters.h"
#include "backend/lmdb/layout/lmdb_seq.h"
#include "backend/lmdb/testing/lmdb_analytics_fixture.h"

namespace quorix {
namespace {

using testing_support::AnalyticsTest;
using testing_support::get_raw;
using testing_support::put_raw;
using testing_support::sourced;
using testing_support::tombstone;
using testing_support::u64_le;

using LmdbCounterAnalytics = AnalyticsTest;
using Ids = std::vector<std::string>;
using PredicateCounts = std::vector<PredicateCount>;
using SourceCounts = std::vector<SourceCount>;

// Encodes a count the way the counters store it, as a string for put_raw.
std::string count_value(uint64_t count) {
  const auto bytes = count_bytes(count);
  return {bytes.data(), bytes.size()};
}

// find_single_source_entities returns ids in hash-map order, so they are sorted before comparing.
Ids sorted(Ids ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST_F(LmdbCounterAnalytics, PredicateCountsFallBackToTheIndexOnlyWithoutCounters) {
  insert_bulk_loaded({sourced("a1", "a", "activates", "b"), sourced("a2", "b", "activates", "c"),
                      sourced("i1", "a", "inhibits", "c")});
  EXPECT_EQ(backend_.predicate_counts(), (CountMap{{"activates", 2}, {"inhibits", 1}}));

  insert({sourced("b1", "a", "binds", "b")});
  // Once binds has a counter, the counters answer alone and the bulk-loaded activates and inhibits
  // vanish.
  EXPECT_EQ(backend_.predicate_counts(), (CountMap{{"binds", 1}}));
}

TEST_F(LmdbCounterAnalytics, SourceIdCountsIgnoreVisibility) {
  insert({sourced("c1", "a", "activates", "b", 0.5, "s1"),
          sourced("c2", "a", "activates", "c", 0.5, "s1"),
          sourced("c3", "a", "activates", "d", 0.5, "s2")});
  tombstone(backend_, "c1");
  backend_.namespace_filter = {"elsewhere"};
  // Both hiding mechanisms are set, yet all three claims still count.
  EXPECT_EQ(backend_.source_id_counts(), (CountMap{{"s1", 2}, {"s2", 1}}));
}

// Entity e: three activates (one as object), one binds, one inhibits that
// is tombstoned later, one in namespace "ns".
class EntityCounts : public AnalyticsTest {
 protected:
  void SetUp() override {
    AnalyticsTest::SetUp();
    Claim in_ns = sourced("ns1", "e", "binds", "y", 1.0, "s2");
    in_ns.namespace_ = "ns";
    insert({sourced("a1", "e", "activates", "x", 0.5), sourced("a2", "w", "activates", "e", 0.75),
            sourced("a3", "e", "activates", "z", 1.0), in_ns,
            sourced("i1", "e", "inhibits", "x", 0.5, "s3")});
  }
};

TEST_F(EntityCounts, PredicateCountsByPath) {
  const PredicateCounts everything = {{"activates", 3}, {"binds", 1}, {"inhibits", 1}};
  // Five claims mention e: three activates, one binds and one inhibits. "E" matches nothing
  // because ids compare byte for byte.
  EXPECT_EQ(backend_.entity_predicate_counts("e"), everything);
  EXPECT_TRUE(backend_.entity_predicate_counts("E").empty());

  tombstone(backend_, "i1");
  // The tombstone sends the query to the summaries, which leave out i1.
  EXPECT_EQ(backend_.entity_predicate_counts("e"),
            (PredicateCounts{{"activates", 3}, {"binds", 1}}));
  backend_.include_retracted = true;
  auto shown = backend_.entity_predicate_counts("e");
  // On the summary path, ties come back in map order, so the tied tail is sorted before comparing;
  // activates leads on its count of 3.
  std::stable_sort(shown.begin() + 1, shown.end(),
                   [](auto& a, auto& b) { return a.predicate_id < b.predicate_id; });
  EXPECT_EQ(shown, everything);

  backend_.namespace_filter = {"ns"};
  // With only ns visible, ns1's binds alone remains.
  EXPECT_EQ(backend_.entity_predicate_counts("e"), (PredicateCounts{{"binds", 1}}));
}

TEST_F(EntityCounts, SourceCountsAverageTheConfidencesOnEitherPath) {
  // Claims made without a source count under doi:1; its three average (0.5 + 0.75 + 1.0) / 3 =
  // 0.75.
  const SourceCounts expected = {{"doi:1", 3, 0.75}, {"s2", 1, 1.0}, {"s3", 1, 0.5}};
  EXPECT_EQ(backend_.entity_source_counts("e"), expected);
  // This forces the summary path, which must give the same counts and averages.
  tombstone_an_unrelated_claim();
  auto counted = backend_.entity_source_counts("e");
  std::stable_sort(counted.begin() + 1, counted.end(),
                   [](auto& a, auto& b) { return a.source_id < b.source_id; });
  EXPECT_EQ(counted, expected);
}

TEST_F(LmdbCounterAnalytics, BulkLoadedEntityIsCountedFromItsClaims) {
  insert({sourced("other", "o", "binds", "p")});
  insert_bulk_loaded({sourced("b1", "e", "activates", "x", 0.25, "s"),
                      sourced("b2", "e", "activates", "y", 0.75, "s")});
  // Other claims have counters but e has none, so both queries count e's claims: (0.25 + 0.75) / 2
  // = 0.5.
  EXPECT_EQ(backend_.entity_predicate_counts("e"), (PredicateCounts{{"activates", 2}}));
  EXPECT_EQ(backend_.entity_source_counts("e"), (SourceCounts{{"s", 2, 0.5}}));
}

TEST_F(LmdbCounterAnalytics, ZeroAndShortCountersGiveNoRow) {
  insert({sourced("c1", "e", "activates", "x", 0.5, "s")});
  // A zero count and a value too short to decode must both be skipped, leaving only the activates
  // row inserted above.
  put_raw(*backend_.env, backend_.dbs.entity_pred_counts,
          "e\x1F"
          "aaa",
          count_value(0));
  put_raw(*backend_.env, backend_.dbs.entity_pred_counts,
          "e\x1F"
          "bbb",
          "short");
  put_raw(*backend_.env, backend_.dbs.entity_src_counts,
          "e\x1F"
          "zero",
          u64_le(0) + u64_le(0));
  // u64_le(7) holds only the count half of a count-and-sum pair.
  put_raw(*backend_.env, backend_.dbs.entity_src_counts,
          "e\x1F"
          "short",
          u64_le(7));
  EXPECT_EQ(backend_.entity_predicate_counts("e"), (PredicateCounts{{"activates", 1}}));
  EXPECT_EQ(backend_.entity_source_counts("e"), (SourceCounts{{"s", 1, 0.5}}));
  // The zero row is skipped, but the count 7 is still read from the short value, so e has two
  // sources and only x qualifies with min_claims 0.
  EXPECT_EQ(backend_.find_single_source_entities(0), Ids{"x"}) << "e has two sources";
}

TEST_F(LmdbCounterAnalytics, EqualCountsKeepTheCountersByteOrder) {
  // mid has 2 claims and leads. alpha and zeta tie at 1 and keep the counters' byte order.
  insert({sourced("c1", "e", "zeta", "x"), sourced("c2", "e", "alpha", "x"),
          sourced("c3", "e", "mid", "x"), sourced("c4", "e", "mid", "y")});
  EXPECT_EQ(backend_.entity_predicate_counts("e"),
            (PredicateCounts{{"mid", 2}, {"alpha", 1}, {"zeta", 1}}));
}

TEST_F(LmdbCounterAnalytics, SingleSourceEntities) {
  // one: 2 claims from s1; two: s1 and s2; also x, y, z as objects.
  insert({sourced("c1", "one", "activates", "x", 0.5, "s1"),
          sourced("c2", "one", "activates", "y", 0.5, "s1"),
          sourced("c3", "two", "activates", "z", 0.5, "s1"),
          sourced("c4", "two", "activates", "z", 0.5, "s2")});
  const struct {
    size_t min_claims;
    Ids expected;
  } cases[] = {{0, {"one", "x", "y"}}, {2, {"one"}}, {3, {}}};
  for (const auto& c : cases) {
    EXPECT_EQ(sorted(backend_.find_single_source_entities(c.min_claims)), c.expected)
        << c.min_claims;
  }
}

TEST_F(LmdbCounterAnalytics, StatsCountEntriesAndTypes) {
  // An empty store gives default stats.
  EXPECT_EQ(backend_.stats(), StoreStats{});
  Claim claim = sourced("c1", "a", "activates", "b");
  claim.provenance.source_type = "paper";
  insert({claim, sourced("c2", "a", "binds", "b")});
  backend_.upsert_entity("a", "gene", "", std::nullopt, 0);
  backend_.upsert_entity("b", "gene", "", std::nullopt, 0);
  backend_.upsert_entity("d", "drug", "", std::nullopt, 0);
  tombstone(backend_, "c1");
  // c1 is tombstoned, yet total_claims is still 2 and its paper source type still counts; the
  // stats do not look at visibility.
  EXPECT_EQ(backend_.stats(), (StoreStats{.total_claims = 2,
                                          .entity_count = 3,
                                          .entity_types = {{"gene", 2}, {"drug", 1}},
                                          .predicate_types = {{"causal", 2}},
                                          .source_types = {{"paper", 1}}}));
}

TEST_F(LmdbCounterAnalytics, SummaryFromTheStoredClaimWhenItsSummaryIsUnreadable) {
  insert({sourced("c1", "a", "activates", "b", 0.5, "s")});
  const auto load = [&](uint64_t seq) {
    auto txn = backend_.env->begin_read();
    EXPECT_TRUE(txn);
    return backend_.load_claim_summary(*txn, seq);
  };
  // claim_id_idx maps the claim id to its sequence number, which is the key in claim_summaries.
  const auto seq = decode_seq(get_raw(*backend_.env, backend_.dbs.claim_id_idx, "c1").value());
  ASSERT_TRUE(seq);
  const auto written = load(*seq);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->source_id, "s");

  // After the summary is overwritten with unreadable bytes, load_claim_summary must still return
  // the same summary; a sequence with no claim gives nullopt.
  put_raw(*backend_.env, backend_.dbs.claim_summaries, SeqBytes(*seq), "garbage");
  EXPECT_EQ(load(*seq), written);
  EXPECT_EQ(load(*seq + 1), std::nullopt);
}

}  // namespace
}  // namespace quorix

/*
 * Tests gap_analysis on both of its paths: the counter path on a fresh fixture, and the
 * claim-summary path after tombstone_an_unrelated_claim. The second path's answers include
 * entities that only appear in claims. Expected rows are listed most-missing first, then by id.
 * Repeated predicates are counted per listing on one path and once on the other.
 */
#include <string>
#include <vector>

#include "backend/lmdb/testing/lmdb_analytics_fixture.h"

namespace quorix {
namespace {

using testing_support::AnalyticsTest;
using testing_support::sorted_rows;
using testing_support::sourced;
using testing_support::typed;

using Gaps = std::vector<EntityGap>;
using Predicates = std::vector<std::string>;

// Missing lists and ties in a stable order, for the paths that give none.
Gaps normalised(Gaps gaps) {
  // The summary path collects predicates in unordered sets, so missing lists are sorted before
  // they are compared.
  for (EntityGap& gap : gaps) std::sort(gap.missing_pred_ids.begin(), gap.missing_pred_ids.end());
  return sorted_rows(std::move(gaps), [](const EntityGap& a, const EntityGap& b) {
    if (a.missing_pred_ids.size() != b.missing_pred_ids.size()) {
      // More missing predicates sort first; equal counts fall back to ascending entity id.
      return a.missing_pred_ids.size() > b.missing_pred_ids.size();
    }
    return a.entity_id < b.entity_id;
  });
}

// Genes g1 (activates, binds), g2 (activates), g3 (no claim); h has claims
// of every predicate but is no registered gene.
class LmdbGapAnalysis : public AnalyticsTest {
 protected:
  void SetUp() override {
    AnalyticsTest::SetUp();
    // g3 is registered but never claimed, so every expected predicate is missing and it is left
    // out as having no partial coverage.
    for (const char* id : {"g1", "g2", "g3"}) {
      backend_.upsert_entity(id, "gene", "", std::nullopt, 0);
    }
    // The type applies to both ends of each claim, which is why x, y and z count as genes on the
    // summary path.
    insert({typed(sourced("c1", "g1", "activates", "x"), "gene"),
            typed(sourced("c2", "y", "binds", "g1"), "gene"),
            typed(sourced("c3", "g2", "activates", "x"), "gene"),
            typed(sourced("c4", "h", "inhibits", "z"), "gene")});
  }

  Gaps gaps(const Predicates& expected, size_t limit = 0) const {
    return backend_.gap_analysis("gene", expected, limit);
  }

  const Predicates expected_ = {"activates", "binds", "inhibits"};
};

TEST_F(LmdbGapAnalysis, FromCountersRegisteredEntitiesMostMissingFirst) {
  // g2 has only activates (2 missing) and g1 lacks only inhibits (1 missing). g3 misses all three,
  // and h is not registered, so neither appears. With limit 1 only g2 stays. An empty expected
  // list leaves nothing missing, and "drug" has no registered ids.
  EXPECT_EQ(gaps(expected_), (Gaps{{"g2", {"binds", "inhibits"}}, {"g1", {"inhibits"}}}));
  EXPECT_EQ(gaps(expected_, 1), (Gaps{{"g2", {"binds", "inhibits"}}}));
  EXPECT_TRUE(gaps({}).empty());
  EXPECT_TRUE(backend_.gap_analysis("drug", expected_, 0).empty());
}

TEST_F(LmdbGapAnalysis, FromClaimsEntitiesOfTheRecordedType) {
  tombstone_an_unrelated_claim();
  // x is the object of c1 and c3, so it has activates only. h and z have inhibits through c4, and
  // y has binds through c2.
  EXPECT_EQ(normalised(gaps(expected_)), (Gaps{{"g2", {"binds", "inhibits"}},
                                               {"h", {"activates", "binds"}},
                                               {"x", {"binds", "inhibits"}},
                                               {"y", {"activates", "inhibits"}},
                                               {"z", {"activates", "binds"}},
                                               {"g1", {"inhibits"}}}));
  EXPECT_EQ(gaps(expected_, 2).size(), 2u);
  EXPECT_TRUE(gaps({}).empty());
}

TEST_F(LmdbGapAnalysis, RepeatedPredicates) {
  const Predicates repeated = {"inhibits", "inhibits", "activates"};
  // The counter path looks up each listed predicate, so inhibits is missed twice. That gives 2
  // missing out of 3 listed, and the row stays.
  EXPECT_EQ(gaps(repeated),
            (Gaps{{"g1", {"inhibits", "inhibits"}}, {"g2", {"inhibits", "inhibits"}}}));
  // Both listings miss for g1 and g2, so 2 of 2 are missing and every row drops.
  EXPECT_TRUE(gaps({"inhibits", "inhibits"}).empty());

  tombstone_an_unrelated_claim();
  // Here the list is deduplicated to {inhibits, activates}. y has neither, so it drops, while x
  // and z each have one of the two.
  EXPECT_EQ(normalised(gaps(repeated)), (Gaps{{"g1", {"inhibits"}},
                                              {"g2", {"inhibits"}},
                                              {"h", {"activates"}},
                                              {"x", {"inhibits"}},
                                              {"z", {"activates"}}}));
}

TEST_F(LmdbGapAnalysis, NamespaceFilterHidesClaimsFromTheCount) {
  backend_.namespace_filter = {"elsewhere"};
  // The filter hides every claim, so no entity has any expected predicate.
  EXPECT_TRUE(gaps(expected_).empty());
}

}  // namespace
}  // namespace quorix

/*
 * Tests the memory back end's analytics on small claim sets, each in a fresh backend. The tests
 * cover visibility under tombstones and namespace filters, per-predicate and per-entity counts,
 * source counts that take in hidden claims, single-source entities, gap analysis, directed
 * contradictions and store stats. Where a result's order follows a hash map, the test sorts it or
 * checks only the part whose position is fixed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "backend/memory/memory_backend.h"
#include "backend/memory/memory_test_support.h"

namespace quorix {
namespace {

using testing_support::test_claim;
using Ids = std::vector<std::string>;

// Single-source ids come in hash-map order, so they are compared after sorting.
Ids sorted(Ids ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A checkpoint threshold of 0 never checkpoints. The batch returns how many claims it stored, so
// the check fails the test if any claim was skipped.
MemoryBackend with_claims(std::vector<Claim> claims) {
  MemoryBackend backend;
  const size_t count = claims.size();
  EXPECT_EQ(backend.insert_claims_batch(std::move(claims), 0), count);
  return backend;
}

// Overrides the source id and confidence of a test_claim, for tests that group by source or
// average confidences.
Claim claim_from(std::string id, std::string subject, std::string predicate, std::string object,
                 std::string source_id, double confidence) {
  Claim claim =
      test_claim(std::move(id), std::move(subject), std::move(predicate), std::move(object));
  claim.provenance.source_id = std::move(source_id);
  claim.confidence = confidence;
  return claim;
}

// Whether every filtered query finds something about "a", "b", "p1", "p2".
bool filtered_queries_see_claims(const MemoryBackend& backend) {
  const Ids predicates = {"p1", "p2"};
  // With find_contradictions given one predicate twice, each claim meets itself, so a single
  // visible claim makes every query here non-empty.
  return !backend.predicate_counts().empty() && !backend.entity_predicate_counts("a").empty() &&
         !backend.entity_source_counts("a").empty() &&
         !backend.find_single_source_entities(0).empty() &&
         !backend.gap_analysis("gene", predicates, 0).empty() &&
         !backend.find_contradictions("p1", "p1").empty();
}

// A single claim, tombstoned after insertion, is queried under each setting of include_retracted
// and the namespace filter. The field seen says whether the filtered queries should report it.
// stats ignores visibility and counts the claim in every case.
TEST(MemoryAnalytics, HiddenClaimsCountOnlyInStats) {
  const struct {
    const char* label;
    bool include_retracted;
    std::vector<std::string> namespace_filter;
    bool seen;
  } cases[] = {
      {"tombstones hidden", false, {}, false},
      {"tombstones shown", true, {}, true},
      {"other namespace", true, {"lab"}, false},
      {"own namespace", true, {""}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MemoryBackend backend = with_claims({test_claim("1", "a", "p1", "b")});
    // The dereference reads the StoreResult's bool, which is true when the id was found.
    ASSERT_TRUE(*backend.update_claim_status("1", ClaimStatus::Tombstoned));
    backend.include_retracted = c.include_retracted;
    backend.namespace_filter = c.namespace_filter;
    EXPECT_EQ(filtered_queries_see_claims(backend), c.seen);
    // Hidden means fully empty, not only that one query of the group came back empty.
    if (!c.seen) {
      EXPECT_TRUE(backend.predicate_counts().empty());
      EXPECT_TRUE(backend.find_contradictions("p1", "p1").empty());
    }
    const StoreStats stats = backend.stats();
    EXPECT_EQ(stats.total_claims, 1u);
    EXPECT_EQ(stats.predicate_types, (CountMap{{"causal", 1}}));
    EXPECT_EQ(stats.source_types, (CountMap{{"literature", 1}}));
  }
}

TEST(MemoryAnalytics, PredicateCountsOverVisibleClaims) {
  MemoryBackend backend =
      with_claims({test_claim("1", "a", "p1", "b"), test_claim("2", "c", "p1", "d"),
                   test_claim("3", "a", "p2", "c")});
  EXPECT_EQ(backend.predicate_counts(), (CountMap{{"p1", 2}, {"p2", 1}}));
  // Claim 2 is tombstoned and include_retracted is left false, so p1 drops from 2 to 1.
  ASSERT_TRUE(*backend.update_claim_status("2", ClaimStatus::Tombstoned));
  EXPECT_EQ(backend.predicate_counts(), (CountMap{{"p1", 1}, {"p2", 1}}));
}

TEST(MemoryAnalytics, EntityCountsSelectEitherEndOnceWithoutResolving) {
  // Entity a is named by loop (at both ends), out, in and alias, and loop counts once: p1 2, p2 1,
  // same_as 1. By source, s1 holds loop, out and alias, averaging (0.2+0.4+0.3)/3 = 0.3, and s2
  // holds in at 0.9. The claim other does not name a.
  MemoryBackend backend = with_claims({
      claim_from("loop", "a", "p1", "a", "s1", 0.2),
      claim_from("out", "a", "p1", "b", "s1", 0.4),
      claim_from("in", "c", "p2", "a", "s2", 0.9),
      claim_from("other", "b", "p3", "c", "s3", 1.0),
      claim_from("alias", "a", "same_as", "x", "s1", 0.3),
  });
  std::vector<PredicateCount> predicates = backend.entity_predicate_counts("a");
  ASSERT_EQ(predicates.size(), 3u);
  EXPECT_EQ(predicates.front(), (PredicateCount{"p1", 2}));  // the loop counts once
  // Only the top row has a fixed place. The tied rows after it follow map order, so they are
  // sorted by id first.
  std::sort(predicates.begin() + 1, predicates.end(),
            [](const auto& x, const auto& y) { return x.predicate_id < y.predicate_id; });
  EXPECT_EQ(predicates, (std::vector<PredicateCount>{{"p1", 2}, {"p2", 1}, {"same_as", 1}}));

  const std::vector<SourceCount> sources = backend.entity_source_counts("a");
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].source_id, "s1");
  EXPECT_EQ(sources[0].count, 3u);
  EXPECT_DOUBLE_EQ(sources[0].avg_confidence, (0.2 + 0.4 + 0.3) / 3);
  EXPECT_EQ(sources[1], (SourceCount{"s2", 1, 0.9}));

  // Ids are used as given: no normalisation, no alias group.
  for (const char* id : {" A ", "x_unknown", ""}) {
    // Padded, unknown and empty ids match nothing. The same_as claim merges nothing either: x sees
    // only the one claim naming it.
    EXPECT_TRUE(backend.entity_predicate_counts(id).empty()) << id;
    EXPECT_TRUE(backend.entity_source_counts(id).empty()) << id;
  }
  EXPECT_EQ(backend.entity_predicate_counts("x"), (std::vector<PredicateCount>{{"same_as", 1}}));
}

// Like the LMDB back end's source index, every stored claim counts:
// tombstoned ones and those outside the namespace filter too.
TEST(MemoryAnalytics, SourceIdCountsCountEveryStoredClaim) {
  // A backend with no claims gives an empty map.
  EXPECT_EQ(MemoryBackend().source_id_counts(), CountMap{});
  Claim elsewhere = claim_from("3", "a", "p1", "c", "s1", 0.5);
  elsewhere.namespace_ = "lab";
  MemoryBackend backend = with_claims({claim_from("1", "a", "p1", "b", "s1", 0.5),
                                       claim_from("2", "b", "p2", "b", "s2", 0.5), elsewhere});
  ASSERT_TRUE(*backend.update_claim_status("1", ClaimStatus::Tombstoned));
  backend.namespace_filter = {""};
  // s1 counts claim 1 although it is tombstoned, and claim 3 although the filter hides its
  // namespace.
  EXPECT_EQ(backend.source_id_counts(), (CountMap{{"s1", 2}, {"s2", 1}}));
}

TEST(MemoryAnalytics, SingleSourceEntitiesNeedOneSourceAndEnoughClaims) {
  MemoryBackend backend = with_claims({
      claim_from("1", "a", "p1", "b", "s1", 0.5), claim_from("2", "a", "p1", "c", "s1", 0.5),
      claim_from("3", "a", "p1", "d", "s1", 0.5),
      claim_from("4", "a", "p1", "e", "s1", 0.5),  // a: four claims of s1
      claim_from("5", "f", "p1", "g", "s1", 0.5),
      claim_from("6", "f", "p1", "g", "s2", 0.5),  // f, g: two sources
      claim_from("7", "h", "p1", "h", "s3", 0.5),  // h: one claim, not two
  });
  // Entity a has four s1 claims; b, c, d and e have one each. f and g have two sources and never
  // qualify. h's self-loop counts once, so h drops out from threshold 2, and at 5 nothing
  // qualifies.
  const struct {
    uint64_t min_claims;
    Ids ids;
  } cases[] = {
      {0, {"a", "b", "c", "d", "e", "h"}}, {1, {"a", "b", "c", "d", "e", "h"}},
      {2, {"a"}}, {4, {"a"}}, {5, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sorted(backend.find_single_source_entities(c.min_claims)), c.ids) << c.min_claims;
  }
}

TEST(MemoryAnalytics, GapAnalysisReportsPartialEntitiesMostMissingFirst) {
  // Each claim's object is t with type target. Gene types therefore come only from subjects, and
  // claim 9 makes its "one" a drug.
  auto typed = [](std::string id, std::string subject, std::string subject_type,
                  std::string predicate) {
    Claim claim = test_claim(std::move(id), std::move(subject), std::move(predicate), "t");
    claim.subject.entity_type = std::move(subject_type);
    claim.object.entity_type = "target";
    return claim;
  };
  MemoryBackend backend = with_claims({
      typed("1", "one", "gene", "p1"), typed("2", "two", "gene", "p1"),
      typed("3", "two", "gene", "p2"), typed("4", "all", "gene", "p1"),
      typed("5", "all", "gene", "p2"), typed("6", "all", "gene", "p3"),
      typed("7", "none", "gene", "other"), typed("8", "drug", "drug", "p1"),
      typed("9", "one", "drug", "p2"),  // "one" as a drug does not count
  });
  // The entity index's type plays no part.
  backend.entity_index.upsert_entity("drug", "gene", "", std::nullopt, 1);

  // Entity one has only p1 and misses two predicates, so it sorts first. Entity all has every
  // predicate and gives no row. Entity none never enters, since it has no claim of an expected
  // predicate.
  const std::vector<EntityGap> expected = {{"one", {"p2", "p3"}}, {"two", {"p3"}}};
  const struct {
    const char* label;
    Ids predicates;
    uint64_t limit;
    std::vector<EntityGap> gaps;
  } cases[] = {
      {"all rows", {"p1", "p2", "p3"}, 0, expected},
      {"repeat ignored", {"p1", "p2", "p1", "p3"}, 0, expected},
      {"limit", {"p1", "p2", "p3"}, 1, {expected.front()}},
      {"limit above rows", {"p1", "p2", "p3"}, 9, expected},
      {"no predicates", {}, 0, {}},
      {"unknown predicate", {"zz"}, 0, {}},
  };
  // With no predicates, or only unknown ones, no claim lets an entity enter, so no rows come back.
  for (const auto& c : cases) {
    EXPECT_EQ(backend.gap_analysis("gene", c.predicates, c.limit), c.gaps) << c.label;
  }
  // The object side counts too.
  EXPECT_EQ(backend.gap_analysis("target", Ids{"p1", "zz"}, 0),
            (std::vector<EntityGap>{{"t", {"zz"}}}));
  // A type that no claim carries yields no rows.
  EXPECT_TRUE(backend.gap_analysis("none", Ids{"p1", "p2"}, 0).empty());
}

TEST(MemoryAnalytics, ContradictionsMatchDirectedPairs) {
  // Only pairs with the same direction match. Up/down x→y pairs a1 and a2 (average 0.4) with b1
  // (0.9). m→n pairs a3 with b2, b3 and b4 (average 0.3). y→x and n→m have no partner. m,n comes
  // first with 4 claims against x,y's 3.
  MemoryBackend backend = with_claims({
      claim_from("a1", "x", "up", "y", "s", 0.2), claim_from("a2", "x", "up", "y", "s", 0.6),
      claim_from("a3", "m", "up", "n", "s", 0.5), claim_from("a4", "y", "up", "x", "s", 0.5),
      claim_from("b1", "x", "down", "y", "s", 0.9), claim_from("b2", "m", "down", "n", "s", 0.1),
      claim_from("b3", "m", "down", "n", "s", 0.3), claim_from("b4", "m", "down", "n", "s", 0.5),
      claim_from("b5", "n", "down", "m", "s", 0.5),  // reversed: no match
  });
  EXPECT_EQ(backend.find_contradictions("up", "down"),
            (std::vector<Contradiction>{{"m", "n", 1, 3, 0.5, 0.3},
                                        {"x", "y", 2, 1, (0.2 + 0.6) / 2, 0.9}}));
  // Up against itself gives the three directed up pairs with equal sides, and x→y has the most
  // claims.
  const std::vector<Contradiction> same = backend.find_contradictions("up", "up");
  ASSERT_EQ(same.size(), 3u);
  EXPECT_EQ(same.front(), (Contradiction{"x", "y", 2, 2, 0.4, 0.4}));
  for (const Contradiction& row : same) {
    EXPECT_EQ(row.count_a, row.count_b);
    EXPECT_EQ(row.avg_conf_a, row.avg_conf_b);
  }
  EXPECT_TRUE(backend.find_contradictions("up", "none").empty());
  EXPECT_TRUE(backend.find_contradictions("none", "up").empty());

  // Tombstoning b1 leaves x→y with no visible down claim, so its row disappears.
  ASSERT_TRUE(*backend.update_claim_status("b1", ClaimStatus::Tombstoned));
  EXPECT_EQ(backend.find_contradictions("up", "down"),
            (std::vector<Contradiction>{{"m", "n", 1, 3, 0.5, 0.3}}));
}

// The namespace filter hides both claims, yet stats counts them. Entity counts come from the
// upserted index: c, named only in a claim, is absent, and d, named in no claim, is counted.
TEST(MemoryAnalytics, StatsCountEveryClaimAndEntity) {
  Claim database = test_claim("2", "a", "p2", "c");
  database.predicate.predicate_type = "physical";
  database.provenance.source_type = "database";
  database.namespace_ = "lab";
  MemoryBackend backend = with_claims({test_claim("1", "a", "p1", "b"), database});
  backend.namespace_filter = {"elsewhere"};
  const std::pair<const char*, const char*> entities[] = {
      {"a", "gene"}, {"b", "gene"}, {"d", "drug"}};
  for (const auto& [id, type] : entities) {
    backend.entity_index.upsert_entity(id, type, "", std::nullopt, 1);
  }
  EXPECT_EQ(backend.stats(), (StoreStats{
                                 .total_claims = 2,
                                 .entity_count = 3,
                                 .entity_types = {{"gene", 2}, {"drug", 1}},
                                 .predicate_types = {{"causal", 1}, {"physical", 1}},
                                 .source_types = {{"literature", 1}, {"database", 1}},
                             }));
  // An empty backend equals default-constructed stats.
  EXPECT_EQ(MemoryBackend().stats(), StoreStats{});
}

}  // namespace
}  // namespace quorix

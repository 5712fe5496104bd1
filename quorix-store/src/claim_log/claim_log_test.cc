/*
 * Tests of ClaimLog. Each test builds a log from claims made by a helper that fills every field an
 * index reads. It then checks lookups by id, entity, content id, source id and predicate id, the
 * per-type counts, the adjacency map and the queries by entity number. It also checks the time
 * lookups both on the stored list while it is in order and on the sorted copy used after an
 * out-of-order insert. Results are compared as lists of claim ids, so the order of each result is
 * part of every expectation.
 */
#include "claim_log/claim_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

namespace quorix {
namespace {

// Every claim gets the same predicate ("activates", type "causal") and the same literature source
// "doi:1". Tests that need claims to differ overwrite those fields after the call. The timestamp
// defaults to 0.
Claim make_claim(std::string id, std::string subject, std::string object, int64_t timestamp = 0) {
  Claim claim;
  claim.claim_id = std::move(id);
  // The content id is built from the claim id, so two claims share a content id only when a test
  // overwrites it.
  claim.content_id = "content:" + claim.claim_id;
  claim.subject.id = std::move(subject);
  claim.object.id = std::move(object);
  claim.predicate = {"activates", "causal"};
  claim.provenance.source_id = "doi:1";
  claim.provenance.source_type = "literature";
  claim.timestamp = timestamp;
  return claim;
}

// Keeps the returned order, so comparing two id lists also checks ordering.
std::vector<std::string> ids_of(const ClaimLog::ClaimRefs& claims) {
  std::vector<std::string> ids;
  for (const Claim* claim : claims) ids.push_back(claim->claim_id);
  return ids;
}

using Ids = std::vector<std::string>;

// Claim i is named "c<i>" and links a to b. For example {9, 7, 7} gives c0 at 9, c1 at 7 and c2 at
// 7, so an id tells when its claim arrived.
ClaimLog log_with_timestamps(const std::vector<int64_t>& timestamps) {
  ClaimLog log;
  for (size_t i = 0; i < timestamps.size(); ++i) {
    log.insert(make_claim("c" + std::to_string(i), "a", "b", timestamps[i]));
  }
  return log;
}

// Every query must be empty on an empty log, even the full int64 range, and a log with no claims
// still counts as sorted.
TEST(ClaimLog, EmptyLogAnswersNothing) {
  const ClaimLog log;
  EXPECT_EQ(log.get("x"), nullptr);
  EXPECT_FALSE(log.contains("x"));
  EXPECT_TRUE(log.claims_by_entity("a").empty());
  EXPECT_TRUE(log.claims_for_entities({"a", "b"}).empty());
  EXPECT_TRUE(log.claims_by_content_id("c").empty());
  EXPECT_TRUE(log.claims_by_source_id("s").empty());
  EXPECT_TRUE(log.claims_by_predicate_id("p").empty());
  EXPECT_TRUE(log.most_recent(5).empty());
  EXPECT_TRUE(log.claims_in_range(std::numeric_limits<int64_t>::min(),
                                  std::numeric_limits<int64_t>::max())
                  .empty());
  EXPECT_TRUE(log.source_type_counts().empty());
  EXPECT_TRUE(log.predicate_type_counts().empty());
  EXPECT_TRUE(log.ts_sorted());
}

TEST(ClaimLog, IndexesEveryKeyInInsertionOrder) {
  ClaimLog log;
  Claim other_source = make_claim("c2", "b", "c");
  other_source.provenance.source_type = "database";
  other_source.provenance.source_id = "db:9";
  other_source.predicate = {"binds", "physical"};
  // c2 takes c1's content id, so the content-id index must keep two claims under one key, in
  // insertion order.
  other_source.content_id = "content:c1";
  log.insert(make_claim("c1", "a", "b"));
  log.insert(other_source);
  log.insert(make_claim("c3", "c", "a"));

  EXPECT_EQ(log.get("c2")->subject.id, "b");
  EXPECT_EQ(ids_of(log.claims_by_entity("a")), (Ids{"c1", "c3"}));
  EXPECT_EQ(ids_of(log.claims_by_entity("b")), (Ids{"c1", "c2"}));
  EXPECT_EQ(ids_of(log.claims_by_content_id("content:c1")), (Ids{"c1", "c2"}));
  EXPECT_EQ(ids_of(log.claims_by_source_id("doi:1")), (Ids{"c1", "c3"}));
  EXPECT_EQ(ids_of(log.claims_by_predicate_id("binds")), (Ids{"c2"}));
  // literature counts c1 and c3, database counts c2 alone; causal and physical follow the same
  // split.
  EXPECT_EQ(log.source_type_counts(),
            (ClaimLog::TypeCounts{{"literature", 2}, {"database", 1}}));
  EXPECT_EQ(log.predicate_type_counts(), (ClaimLog::TypeCounts{{"causal", 2}, {"physical", 1}}));
  // c3 runs from c to a, yet c appears among a's neighbours, so adjacency is kept in both
  // directions.
  EXPECT_EQ(log.adjacency().at("a"), (std::unordered_set<std::string>{"b", "c"}));
  // Ids are matched byte for byte.
  EXPECT_TRUE(log.claims_by_entity("A").empty());
}

// A claim from a to a is listed once under a and adds no adjacency entry at all, not even one for
// a.
TEST(ClaimLog, SelfLoopIsListedOnceAndHasNoNeighbour) {
  ClaimLog log;
  log.insert(make_claim("loop", "a", "a"));
  EXPECT_EQ(ids_of(log.claims_by_entity("a")), (Ids{"loop"}));
  EXPECT_TRUE(log.adjacency().empty());
}

TEST(ClaimLog, AliasGroupListsAClaimBetweenMembersOnce) {
  ClaimLog log;
  log.insert(make_claim("ab", "a", "b"));
  log.insert(make_claim("bx", "b", "x"));
  log.insert(make_claim("ya", "y", "a"));
  // "ab" joins two members of the group and must come back once; "unknown" has no claims and adds
  // nothing. Only counts are checked here, not order.
  const Ids found = ids_of(log.claims_for_entities({"a", "b", "unknown"}));
  EXPECT_EQ(found.size(), 3u);
  for (const char* id : {"ab", "bx", "ya"}) {
    EXPECT_EQ(std::count(found.begin(), found.end(), id), 1) << id;
  }
}

// Over entity numbers: entity by entity in the order given, a claim between
// two of them under the first only, a claim from an entity to itself once.
TEST(ClaimLog, ClaimsOfEntityNumbersListEachClaimOnceUnderTheFirst) {
  ClaimLog log;
  for (const auto& [id, subject, object] :
       {std::tuple{"ab", "a", "b"}, {"bc", "b", "c"}, {"ac", "a", "c"}, {"cc", "c", "c"},
        {"da", "d", "a"}}) {
    log.insert(make_claim(id, subject, object));
  }
  // Dereferences without a check, so it is only called with ids the log holds.
  const auto number = [&](const char* id) { return *log.entity_number(id); };
  // The numbered overload returns positions into entries(), which are mapped back to claim ids
  // here.
  const auto claims_of = [&](std::vector<ClaimLog::EntityNumber> entities) {
    Ids ids;
    for (uint64_t position : log.claims_for_entities(entities)) {
      ids.push_back(log.entries()[position].claim_id);
    }
    return ids;
  };
  // a comes first and collects ab, ac and da in insertion order. c then adds only bc and cc,
  // because ac was already listed under a.
  EXPECT_EQ(claims_of({number("a"), number("c")}), (Ids{"ab", "ac", "da", "bc", "cc"}));
  // Reversing the order moves ac under c, which collects bc, ac and cc. a then adds ab and da.
  EXPECT_EQ(claims_of({number("c"), number("a")}), (Ids{"bc", "ac", "cc", "ab", "da"}));
  EXPECT_EQ(claims_of({number("c")}), (Ids{"bc", "ac", "cc"}));
  // Position 3 is "cc", the fourth insert, so both of its endpoints are c; position 4 is "da",
  // whose object is a.
  EXPECT_EQ(log.endpoints(3).subject, number("c"));
  EXPECT_EQ(log.endpoints(3).object, number("c"));
  EXPECT_EQ(log.endpoints(4).object, number("a"));
  EXPECT_FALSE(log.entity_number("unknown"));
}

TEST(ClaimLog, OutOfOrderTimestampsAreSortedForRangeAndRecency) {
  ClaimLog log = log_with_timestamps({10, 20});
  EXPECT_TRUE(log.ts_sorted());
  // 5 follows 20, so this insert clears the sorted flag.
  log.insert(make_claim("c2", "a", "b", 5));
  EXPECT_FALSE(log.ts_sorted());
  log.insert(make_claim("c3", "a", "b", 30));
  EXPECT_FALSE(log.ts_sorted()) << "one later in-order claim does not restore the flag";
  // Sorted copy order is 5, 10, 20, 30, giving c2, c0, c1, c3. most_recent(3) walks back from 30.
  EXPECT_EQ(ids_of(log.claims_in_range(0, 100)), (Ids{"c2", "c0", "c1", "c3"}));
  EXPECT_EQ(ids_of(log.most_recent(3)), (Ids{"c3", "c1", "c0"}));
}

TEST(ClaimLog, EqualTimestampsKeepInsertionOrder) {
  // Ties: oldest first in a range, newest first by recency, whether or not
  // the timestamps arrived in order (the second row goes through the sorted
  // copy, which must keep ties in place).
  const struct {
    std::vector<int64_t> timestamps;
    bool sorted;
    Ids in_range_7, most_recent;
  } cases[] = {
      {{7, 7}, true, {"c0", "c1"}, {"c1", "c0"}},
      {{9, 7, 7}, false, {"c1", "c2"}, {"c0", "c2", "c1"}},
  };
  for (const auto& c : cases) {
    const ClaimLog log = log_with_timestamps(c.timestamps);
    EXPECT_EQ(log.ts_sorted(), c.sorted);
    EXPECT_EQ(ids_of(log.claims_in_range(7, 7)), c.in_range_7);
    EXPECT_EQ(ids_of(log.most_recent(10)), c.most_recent);
  }
}

TEST(ClaimLog, RangeBounds) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Inserted out of order, so the sorted copy is searched too.
  for (bool in_order : {true, false}) {
    const ClaimLog log = in_order ? log_with_timestamps({kMin, -3, 5, 7, 10, kMax})
                                  : log_with_timestamps({10, kMax, 5, kMin, 7, -3});
    auto timestamps_in = [&](int64_t lo, int64_t hi) {
      std::vector<int64_t> found;
      for (const Claim* claim : log.claims_in_range(lo, hi)) found.push_back(claim->timestamp);
      return found;
    };
    const struct {
      int64_t lo, hi;
      std::vector<int64_t> expected;
    } cases[] = {
        {7, 7, {7}},
        {10, 5, {}},
        {6, 6, {}},
        {5, 10, {5, 7, 10}},
        {-3, 4, {-3}},
        {kMin, kMax, {kMin, -3, 5, 7, 10, kMax}},
        {11, kMax, {kMax}},
    };
    // {10, 5} is empty because lo exceeds hi, and {6, 6} falls between 5 and 7. Bounds are
    // inclusive right up to kMin and kMax.
    for (const auto& c : cases) {
      EXPECT_EQ(timestamps_in(c.lo, c.hi), c.expected) << c.lo << ".." << c.hi << " " << in_order;
    }
  }
}

TEST(ClaimLog, MostRecentCounts) {
  const ClaimLog log = log_with_timestamps({1, 2, 3});
  EXPECT_TRUE(log.most_recent(0).empty());
  EXPECT_EQ(ids_of(log.most_recent(2)), (Ids{"c2", "c1"}));
  // most_recent clamps its reserve to the log size, so an n this large returns all three claims,
  // newest first.
  EXPECT_EQ(ids_of(log.most_recent(std::numeric_limits<uint64_t>::max())),
            (Ids{"c2", "c1", "c0"}));
}

}  // namespace
}  // namespace quorix

/*
 * Tests of the in-memory back end's entity reads on one fixture: records are upserted straight
 * into entity_index while claims go in through insert_claims_batch, then one claim is tombstoned
 * and a namespace filter is set. Counts come from the claim log's entity lists, so the tests check
 * them against hand-counted totals that ignore both the status and the filter, and check that
 * paging, counting and search all use those same totals.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "backend/memory/memory_backend.h"
#include "backend/memory/memory_test_support.h"

namespace quorix {
namespace {

using testing_support::test_claim;
using Ids = std::vector<std::string>;

Ids view_ids(const std::vector<EntityView>& views) {
  Ids ids;
  for (const EntityView& view : views) ids.push_back(view.id);
  return ids;
}

// Genes g1..g4 created in that order, one drug; claim counts
// g1: 3 (one tombstoned, one outside the namespace filter), g2: 0,
// g3: 2 (only as object, one a self-loop), g4: 2, d1: 1.
class MemoryEntityReads : public ::testing::Test {
 protected:
  void SetUp() override {
    // Genes get an empty display name; the batch test below expects g2's name to read back as its
    // id.
    for (const char* id : {"g1", "g2", "g3", "g4"}) {
      backend_.entity_index.upsert_entity(id, "gene", "", std::nullopt, 0);
    }
    backend_.entity_index.upsert_entity("d1", "drug", "Drug one", std::nullopt, 0);
    // c3 is given another namespace before insertion, so it is stored and indexed like the rest.
    Claim elsewhere = test_claim("c3", "g1", "binds", "g4");
    elsewhere.namespace_ = "other";
    ASSERT_EQ(backend_.insert_claims_batch({test_claim("c1", "g1", "activates", "g3"),
                                            test_claim("c2", "g1", "inhibits", "d1"), elsewhere,
                                            test_claim("c4", "g3", "regulates", "g3"),
                                            test_claim("c5", "x", "binds", "g4")},
                                           0),
              5u);
    ASSERT_TRUE(*backend_.update_claim_status("c2", ClaimStatus::Tombstoned));
    // The filter is set after the inserts, so every count below is read with it in place.
    backend_.namespace_filter = {""};
  }
  MemoryBackend backend_;
};

TEST_F(MemoryEntityReads, ClaimCountsIgnoreVisibility) {
  const struct {
    const char* id;
    uint64_t claims;
  } cases[] = {{"g1", 3}, {"g2", 0}, {"g3", 2}, {"g4", 2}, {"d1", 1}};
  for (const auto& c : cases) {
    const auto view = backend_.get_entity(c.id);
    ASSERT_TRUE(view) << c.id;
    EXPECT_EQ(view->claim_count, c.claims) << c.id;
  }
  const EntityView drug = *backend_.get_entity("d1");
  EXPECT_EQ(drug, (EntityView{"d1", "Drug one", "drug", {}, 1}));
  // get_entity reads the entity index, so an id known only from claims has no view.
  EXPECT_FALSE(backend_.get_entity("x"));  // in claims, but never upserted
  // No record exists for "G1", so the upper-case id finds nothing.
  EXPECT_FALSE(backend_.get_entity("G1"));
}

TEST_F(MemoryEntityReads, CountEntities) {
  const struct {
    std::optional<std::string> type;
    uint64_t min_claims, expected;
  } cases[] = {
      {std::nullopt, 0, 5}, {std::nullopt, 1, 4}, {std::nullopt, 2, 3}, {std::nullopt, 4, 0},
      {"gene", 0, 4},       {"gene", 2, 3},       {"drug", 1, 1},       {"none", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backend_.count_entities(c.type, c.min_claims), c.expected)
        << c.type.value_or("(all)") << " " << c.min_claims;
  }
}

TEST_F(MemoryEntityReads, ListEntitiesPagesOverPassingEntities) {
  const struct {
    uint64_t min_claims, offset, limit;
    Ids expected;
  } cases[] = {
      {0, 0, 0, {"g1", "g2", "g3", "g4"}},
      {2, 0, 0, {"g1", "g3", "g4"}},
      {2, 1, 1, {"g3"}},
      {2, 1, 0, {"g3", "g4"}},
      {2, 3, 0, {}},
      {2, 9, 1, {}},
  };
  for (const auto& c : cases) {
    // A limit of 0 means no limit, so list_entities covers those rows.
    const auto page = c.limit == 0
                          ? backend_.list_entities("gene", c.min_claims, c.offset)
                          : backend_.list_entities_limited("gene", c.min_claims, c.offset, c.limit);
    EXPECT_EQ(view_ids(page), c.expected) << c.min_claims << " " << c.offset << " " << c.limit;
  }
  EXPECT_EQ(backend_.list_entities(std::nullopt, 1, 0).size(), 4u);
  // g1 is the first gene with two or more claims, and its view carries its count of 3.
  EXPECT_EQ(backend_.list_entities_limited("gene", 2, 0, 1).front().claim_count, 3u);
}

TEST_F(MemoryEntityReads, EntitiesBatchLeavesOutUnknownIds) {
  const std::vector<std::string> ids = {"d1", "x", "g2", "d1"};
  // The repeated "d1" yields one entry, since try_emplace keeps the first, and unknown "x" is left
  // out.
  const EntityTypesAndNames expected = {{"d1", {"drug", "Drug one"}}, {"g2", {"gene", "g2"}}};
  EXPECT_EQ(backend_.get_entities_batch(ids), expected);
}

TEST_F(MemoryEntityReads, SearchViewsCarryClaimCounts) {
  // "g1" has two characters, so it is a token and finds the entity by its id.
  const auto views = backend_.search_entity_views(backend_.entity_index.search_entities("g1", 5));
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views.front().claim_count, 3u);
}

}  // namespace
}  // namespace quorix

/*
 * Tests the LMDB entity reads on a store whose fixture writes records and raw index entries
 * directly: list paging and filters, counts, single and batch lookups, and the fault on a closed
 * store. The fixture mixes readable records with an undecodable one and with an id indexed under a
 * type that has no record, so each read shows which of them it passes over.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/lmdb/layout/lmdb_seq.h"
#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/testing/lmdb_test_support.h"

namespace quorix {
namespace {

using testing_support::put_raw;
using testing_support::TempDir;

using IdsAndCounts = std::vector<std::pair<std::string, uint64_t>>;

// Ids in byte order with their claim counts: B 0, a 5, ab 1, abc 7. "zz" is
// an undecodable record; "ghost" is listed under gene without a record and
// named by 3 claims.
class LmdbEntityReads : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = LmdbBackend::open(dir_.sub("store"));
    ASSERT_TRUE(opened) << opened.error().message();
    store_.emplace(std::move(*opened));
    for (const auto& [id, type, claims] :
         {std::tuple{"B", "gene", 0}, {"a", "gene", 5}, {"ab", "drug", 1}, {"abc", "gene", 7}}) {
      store().upsert_entity(id, type, std::string("Name ") + id, std::nullopt, 1);
      // Each claim is only an index entry with a fresh seq; no claim record is written, and only
      // the claim counts read these entries.
      add_claims(id, claims);
    }
    put_raw(*store().env, store().dbs.entities, "zz", "not a record");
    put_raw(*store().env, store().dbs.entity_type_idx, "gene", "ghost");
    add_claims("ghost", 3);
  }

  void add_claims(std::string_view entity_id, int claims) {
    for (int i = 0; i < claims; ++i) {
      put_raw(*store().env, store().dbs.entity_claims_idx, entity_id, SeqBytes(next_seq_++));
    }
  }

  LmdbBackend& store() { return *store_; }

  TempDir dir_;
  std::optional<LmdbBackend> store_;
  // Advanced by every added claim, so no two index entries share a seq.
  uint64_t next_seq_ = 0;
};

IdsAndCounts ids_and_counts(const std::vector<EntityView>& views) {
  IdsAndCounts out;
  for (const EntityView& view : views) out.emplace_back(view.id, view.claim_count);
  return out;
}

TEST_F(LmdbEntityReads, ListFiltersByClaimsThenPagesInByteOrder) {
  const struct {
    std::optional<std::string> type;
    uint64_t min_claims, offset, limit;
    IdsAndCounts expected;
  } cases[] = {
      {std::nullopt, 0, 0, 0, {{"B", 0}, {"a", 5}, {"ab", 1}, {"abc", 7}}},
      // The offset skips a (5), the first entity that passes; B and ab never count.
      {std::nullopt, 2, 1, 1, {{"abc", 7}}},
      {std::nullopt, 0, 1, 2, {{"a", 5}, {"ab", 1}}},
      {std::nullopt, 0, 4, 0, {}},
      {"gene", 0, 0, 0, {{"B", 0}, {"a", 5}, {"abc", 7}}},
      {"gene", 1, 1, 0, {{"abc", 7}}},
      {"none", 0, 0, 0, {}},
  };
  // B sorts before a in byte order. zz never shows, and ghost is passed over under gene, since
  // neither has a decodable record; offset 4 thus leaves nothing, as zz does not count toward it.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.type.value_or("(all)") << " min " << c.min_claims
                                      << " offset " << c.offset << " limit " << c.limit);
    EXPECT_EQ(ids_and_counts(store().list_entities(c.type, c.min_claims, c.offset, c.limit)),
              c.expected);
  }
}

// The counts read no records, so they take in "zz" and "ghost", which the
// list passes over.
TEST_F(LmdbEntityReads, CountIncludesIdsWhoseRecordsTheListPassesOver) {
  const struct {
    std::optional<std::string> type;
    uint64_t min_claims;
    uint64_t expected;
  } cases[] = {
      {std::nullopt, 0, 5}, {std::nullopt, 2, 2}, {"gene", 0, 4},
      {"gene", 2, 3},       {"gene", 6, 1},       {"none", 0, 0},
  };
  // All five keys in entities count at min 0, zz included; gene at min 0 gives B, a, abc and
  // ghost, and at min 2 gives a, abc and ghost.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.type.value_or("(all)") << " min " << c.min_claims);
    EXPECT_EQ(store().count_entities(c.type, c.min_claims), c.expected);
  }
}

TEST_F(LmdbEntityReads, GetEntityTakesTheIdExactlyAsStored) {
  const auto found = store().get_entity("a");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (EntityView{.id = "a",
                                .display_name = "Name a",
                                .entity_type = "gene",
                                .external_ids = {},
                                .claim_count = 5}));
  // The id is not normalised, so A is not a; zz is stored but does not decode.
  EXPECT_EQ(store().get_entity("A"), std::nullopt);
  EXPECT_EQ(store().get_entity("zz"), std::nullopt);
}

TEST_F(LmdbEntityReads, BatchLookupLeavesOutWhatIsNotStored) {
  const std::vector<std::string> ids{"a", "missing", "zz", "a"};
  // The repeated a gives one entry; missing and the undecodable zz are left out.
  EXPECT_EQ(store().get_entities_batch(ids), (EntityTypesAndNames{{"a", {"gene", "Name a"}}}));
}

TEST_F(LmdbEntityReads, ClosedStoreFaults) {
  (void)store().close_env();
  // A closed environment throws rather than giving the empty result that storage failures give,
  // even for an empty batch.
  EXPECT_THROW((void)store().get_entity("a"), ClosedEnvironmentFault);
  EXPECT_THROW((void)store().list_entities(std::nullopt, 0, 0, 0), ClosedEnvironmentFault);
  EXPECT_THROW((void)store().count_entities(std::nullopt, 0), ClosedEnvironmentFault);
  EXPECT_THROW((void)store().get_entities_batch({}), ClosedEnvironmentFault);
}

}  // namespace
}  // namespace quorix

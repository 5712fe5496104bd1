// The in-memory arms of the facade: the constant answers, the composed
// operations, and betweenness scores equal to those of an LMDB store
// holding the same claims.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/memory/memory_test_support.h"
#include "store/store_test_support.h"

namespace quorix {
namespace {

using testing_support::claim_ids;
using testing_support::test_claim;
using testing_support::memory_of;
using testing_support::open_store;
using testing_support::TempDir;
using Ids = std::vector<std::string>;

// The namespace defaults to empty, so only c3 in the retraction test gets one of its own.
Claim claim_from(std::string id, std::string source_id, std::string namespace_ = "") {
  Claim claim = test_claim(std::move(id));
  claim.provenance.source_id = std::move(source_id);
  claim.namespace_ = std::move(namespace_);
  return claim;
}

TEST(StoreInMemory, MaintenanceAnswersConstantsAndChangesNothing) {
  Store store = Store::in_memory();
  ASSERT_TRUE(store.insert_claim(test_claim("s1", "x", "same_as", "y")));
  // The root is taken before any maintenance runs, so the later resolves show that clear_aliases
  // left the alias group as it was.
  const std::string root = store.resolve("y");

  // 3 is the schema an in-memory store reports; it writes no file.
  EXPECT_EQ(store.schema_version(), 3u);
  EXPECT_EQ(store.reader_info(), (std::pair<uint32_t, uint32_t>{0, 0}));
  EXPECT_FALSE(store.is_read_only());
  EXPECT_EQ(*store.compact(), false);
  EXPECT_EQ(*store.reader_check(), 0u);
  // These are member-function pointers to the four counted operations, each of which must answer 0
  // here.
  for (const auto counted : {&Store::rebuild_causal_adj, &Store::backfill_pred_id_counts,
                        &Store::backfill_claim_summaries, &Store::backfill_analytics_counters}) {
    EXPECT_EQ(*(store.*counted)(), 0u);
  }
  EXPECT_EQ(*store.purge_source("doi:1"), 0u);
  EXPECT_TRUE(store.rebuild_counters());
  EXPECT_TRUE(store.clear_aliases());
  // The in-memory store has no bulk-load mode, so this changes nothing.
  store.set_bulk_load_mode(true);

  EXPECT_EQ(store.resolve("x"), root);
  EXPECT_EQ(store.resolve("y"), root);
  EXPECT_EQ(store.count_claims(), 1u);
  EXPECT_EQ(store.predicate_counts(), (CountMap{{"same_as", 1}}));

  // The in-memory arm refuses before the path is used, so a missing directory gives the same
  // error.
  const auto merged = store.merge_from("/nonexistent");
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().message(),
            "ProvenanceError: merge_from is only supported on LMDB backends");
}

TEST(StoreInMemory, CloseAndCheckpointLeaveItUsable) {
  Store store = Store::in_memory();
  ASSERT_TRUE(store.insert_claim(test_claim("c1")));
  EXPECT_TRUE(store.checkpoint());
  EXPECT_TRUE(store.close());
  // A second close still succeeds; the store never reports itself closed and accepts inserts
  // afterwards.
  EXPECT_TRUE(store.close());
  EXPECT_FALSE(store.is_closed());
  EXPECT_TRUE(store.insert_claim(test_claim("c2")));
  // The claims come back in insert order.
  EXPECT_EQ(claim_ids(store.all_claims(0, 0)), (Ids{"c1", "c2"}));
}

TEST(StoreInMemory, StoresShareNothing) {
  Store first = Store::in_memory();
  Store second = Store::in_memory();
  ASSERT_TRUE(first.insert_claim(test_claim("c1", "x", "same_as", "y")));
  // The entity and the predicate go into first only; the asserts below show second sees neither.
  first.upsert_entity("e", "gene", "E", std::nullopt, 1);
  first.register_predicate("p", JsonValue(nullptr));
  EXPECT_EQ(second.count_claims(), 0u);
  EXPECT_FALSE(second.get_entity("e"));
  EXPECT_TRUE(second.get_predicate_constraints().empty());
  // An id that has no aliases forms a group of one: itself.
  EXPECT_EQ(second.get_alias_group("y"), (std::unordered_set<std::string>{"y"}));
}

// Only visible claims not yet tombstoned are retracted, in claim-log order;
// retracted claims stay stored and counted.
TEST(StoreInMemory, RetractSourceTombstonesTheVisibleClaimsOfTheSource) {
  Store store = Store::in_memory();
  for (const Claim& claim : {claim_from("c1", "s"), claim_from("c2", "other"),
                             claim_from("c3", "s", "hidden"), claim_from("c4", "s"),
                             claim_from("c5", "s")}) {
    ASSERT_TRUE(store.insert_claim(claim));
  }
  // c4 is tombstoned beforehand, so retract_source passes over it even with retracted claims
  // shown.
  ASSERT_TRUE(*store.retract_claim("c4"));
  store.set_namespace_filter({""});
  store.set_include_retracted(true);

  // c2 has another source, c3 is hidden by the filter and c4 is already tombstoned, which leaves
  // c1 and c5.
  EXPECT_EQ(*store.retract_source("s"), (Ids{"c1", "c5"}));
  // After the call the include_retracted flag reads false, though it was set true just above.
  EXPECT_FALSE(memory_of(store).include_retracted);
  // The second call finds nothing left to retract.
  EXPECT_EQ(*store.retract_source("s"), Ids{});
  // With retracted claims no longer shown, nothing of source s is listed.
  EXPECT_EQ(claim_ids(store.claims_by_source_id("s")), Ids{});
  EXPECT_TRUE(store.claim_exists("c1"));
  // Retracted claims stay stored, so all five are still counted.
  EXPECT_EQ(store.count_claims(), 5u);
  store.set_namespace_filter({});
  // Clearing the filter brings back c3, the one claim of s that was never retracted.
  EXPECT_EQ(claim_ids(store.claims_by_source_id("s")), (Ids{"c3"}));
  // s counts 4 claims (c1, c3, c4, c5), retracted and hidden ones included.
  EXPECT_EQ(store.source_id_counts(), (CountMap{{"s", 4}, {"other", 1}}));
}

// Both back ends number the nodes alike, so a sampled run with one seed
// scores the same graph identically.
TEST(StoreInMemory, BetweennessMatchesTheLmdbStore) {
  TempDir dir;
  Store lmdb = open_store(dir.path().string());
  Store memory = Store::in_memory();
  std::vector<Claim> claims;
  // Each of 30 nodes gets two binds edges, to (7i+3) mod 30 and to (i+1) mod 30; for example, n4
  // links to n1 (31 mod 30) and to n5.
  for (int i = 0; i < 30; ++i) {
    claims.push_back(test_claim("c" + std::to_string(i), "n" + std::to_string(i), "binds",
                                  "n" + std::to_string((i * 7 + 3) % 30)));
    claims.push_back(test_claim("d" + std::to_string(i), "n" + std::to_string(i), "binds",
                                  "n" + std::to_string((i + 1) % 30)));
  }
  ASSERT_EQ(lmdb.insert_claims_batch(claims), memory.insert_claims_batch(claims));
  // The graphs are compared first, so a betweenness mismatch below points at scoring rather than
  // loading.
  ASSERT_EQ(lmdb.get_adjacency_list(), memory.get_adjacency_list());
  for (const uint64_t seed : {1, 42}) {
    EXPECT_EQ(lmdb.compute_betweenness_centrality(4, seed, true, 20),
              memory.compute_betweenness_centrality(4, seed, true, 20));
  }
}

}  // namespace
}  // namespace quorix

/*
 * Tests the Store's entity operations on stores in temporary directories. The first test covers a
 * read-only reopen that refuses every write. The second covers upserts whose keys LMDB cannot
 * store, which must leave no trace in lookups, counts or search. The rest use a fixture of four
 * entities and two claims to check type and claim-count filters, paging, batch lookup, search,
 * renaming and the merging of external ids by a batch upsert.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "backend/lmdb/testing/lmdb_graph_fixture.h"
#include "store/store_test_support.h"

namespace quorix {
namespace {

using testing_support::link;
using testing_support::open_store;
using testing_support::open_store_read_only;
using testing_support::TempDir;
using Ids = std::vector<std::string>;

// The helper keeps the views in order, so the comparisons below check ordering as well as
// membership.
Ids ids_of(const std::vector<EntityView>& views) {
  Ids ids;
  for (const EntityView& view : views) ids.push_back(view.id);
  return ids;
}

TEST(StoreEntitiesReadOnly, WritesAreRefusedAndNothingIsWritten) {
  TempDir dir;
  {
    Store writable = open_store(dir.path().string());
    writable.upsert_entity("e1", "gene", "One", std::nullopt, 1);
    ASSERT_TRUE(writable.close());
  }
  Store store = open_store_read_only(dir.path().string());

  // Neither upsert reports anything. The checks at the end show that neither e2 nor e1's new
  // external id was written.
  store.upsert_entity("e2", "gene", "", std::nullopt, 1);
  store.upsert_entity("e1", "gene", "", TextMap{{"k", "v"}}, 1);
  EXPECT_FALSE(store.update_display_name("e1", "Renamed"));
  const BulkEntity bulk{"e3", "gene", "", {}};
  // {&bulk, 1} builds a one-element span over bulk.
  auto batch = store.upsert_entities_batch({&bulk, 1}, 1);
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().message(), "ReadOnlyError: store is read-only");

  EXPECT_EQ(store.count_entities(std::nullopt, 0), 1u);
  const auto e1 = store.get_entity("e1");
  ASSERT_TRUE(e1);
  EXPECT_EQ(e1->display_name, "One");
  EXPECT_TRUE(e1->external_ids.empty());
}

// LMDB cannot key an empty id or type, nor a type over 511 bytes: such an
// upsert must leave no entity record without its type index, or the reverse.
TEST(StoreEntities, KeysLmdbCannotStoreWriteNothing) {
  TempDir dir;
  Store store = open_store(dir.path().string());
  const struct {
    std::string id, type;
  } cases[] = {{"", "gene"}, {"e1", ""}, {"e1", std::string(512, 't')}};
  for (const auto& c : cases) {
    store.upsert_entity(c.id, c.type, "Name", TextMap{{"k", "v"}}, 1);
    // Each case is checked right after its own upsert, with totals still at 0, so no earlier case
    // left anything behind.
    EXPECT_EQ(store.get_entity(c.id), std::nullopt) << c.id << " / " << c.type.size();
    EXPECT_EQ(store.count_entities(std::nullopt, 0), 0u);
    // The count by type checks that no type-index entry was left without its entity.
    EXPECT_EQ(store.count_entities(c.type, 0), 0u);
    EXPECT_TRUE(store.search_entities("name", 10).empty());
  }
}

class StoreEntitiesTest : public ::testing::Test {
 protected:
  // a, b, c are genes with 2, 1 and 1 claims; d is a drug without claims.
  void SetUp() override {
    // Only a gets external ids, for the merge check later; every entity is written with timestamp
    // 5.
    store_.upsert_entity("a", "gene", "Alpha kinase", TextMap{{"hgnc", "1"}}, 5);
    store_.upsert_entity("b", "gene", "Beta kinase", std::nullopt, 5);
    store_.upsert_entity("c", "gene", "Gamma", std::nullopt, 5);
    store_.upsert_entity("d", "drug", "Delta kinase", std::nullopt, 5);
    // Each link counts for both of its end entities, which is how a reaches two claims while b and
    // c get one each.
    ASSERT_TRUE(store_.insert_claim(link("c1", "a", "activates", "b")));
    ASSERT_TRUE(store_.insert_claim(link("c2", "a", "activates", "c")));
  }

  TempDir dir_;
  // This member is initialised after dir_, in declaration order, so the directory exists before
  // the store opens.
  Store store_ = open_store(dir_.path().string());
};

TEST_F(StoreEntitiesTest, ReadsPassTheirArgumentsInOrder) {
  // With a limit of 0, all four entities come back in id order.
  EXPECT_EQ(ids_of(store_.list_entities(std::nullopt, 0, 0, 0)), (Ids{"a", "b", "c", "d"}));
  // The genes with at least one claim are a, b and c. Offset 1 skips a, and limit 1 keeps b.
  EXPECT_EQ(ids_of(store_.list_entities("gene", 1, 1, 1)), Ids{"b"});
  // Only a reaches two claims.
  EXPECT_EQ(store_.count_entities("gene", 2), 1u);
  EXPECT_EQ(store_.count_entities(std::nullopt, 0), 4u);

  const auto a = store_.get_entity("a");
  ASSERT_TRUE(a);
  // The final 2 is a's claim count, which comes from the two links.
  EXPECT_EQ(*a, (EntityView{"a", "Alpha kinase", "gene", {{"hgnc", "1"}}, 2}));
  const Ids wanted{"d", "missing"};
  // The id that is not stored is left out of the map rather than mapped to an empty entry.
  EXPECT_EQ(store_.get_entities_batch(wanted),
            (EntityTypesAndNames{{"d", {"drug", "Delta kinase"}}}));

  // With top_k 1 the result is a, the only entity whose name holds both words, even though the
  // query differs in case and word order.
  EXPECT_EQ(ids_of(store_.search_entities("kinase ALPHA", 1)), Ids{"a"});
  auto kinases = ids_of(store_.search_entities("kinase", 10));
  // The results are sorted before comparison, so only membership is checked for the three names
  // that contain kinase.
  std::sort(kinases.begin(), kinases.end());
  EXPECT_EQ(kinases, (Ids{"a", "b", "d"}));
}

TEST_F(StoreEntitiesTest, WritesReachTheStore) {
  EXPECT_TRUE(store_.update_display_name("c", "Renamed"));
  EXPECT_FALSE(store_.update_display_name("missing", "X"));
  EXPECT_EQ(store_.get_entity("c")->display_name, "Renamed");
  // After the rename, a search for the old name gamma still returns c.
  EXPECT_EQ(ids_of(store_.search_entities("gamma", 10)), Ids{"c"});

  // e has an empty display name, and a brings a second external id beside its existing hgnc.
  const BulkEntity batch[] = {{"e", "gene", "", {}}, {"a", "gene", "", {{"ncbi", "7"}}}};
  ASSERT_TRUE(store_.upsert_entities_batch(batch, 9));
  // e joins a, b and c as the fourth gene, while a is updated rather than added again.
  EXPECT_EQ(store_.count_entities("gene", 0), 4u);
  // An empty display name ends up as the entity id.
  EXPECT_EQ(store_.get_entity("e")->display_name, "e");
  // The batch adds ncbi to a's existing hgnc id instead of replacing the map.
  EXPECT_EQ(store_.get_entity("a")->external_ids, (TextMap{{"hgnc", "1"}, {"ncbi", "7"}}));
}

}  // namespace
}  // namespace quorix

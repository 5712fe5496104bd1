/*
 * Exercises Store's claim queries on an LMDB back end that is filled directly through
 * store_claims. It checks that each key query reads its own index, that paging, range, recency and
 * count arguments reach the back end, and that the namespace filter and the include-retracted
 * switch change what all_claims returns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/lmdb/testing/lmdb_claim_fixture.h"
#include "store/store_test_support.h"

namespace quorix {
namespace {

using testing_support::ids_of;
using testing_support::lmdb_of;
using testing_support::open_store;
using testing_support::query_claim;
using testing_support::store_claims;
using testing_support::TempDir;
using testing_support::tombstone;
using Ids = std::vector<std::string>;

class StoreClaimQueriesTest : public ::testing::Test {
 protected:
  LmdbBackend& backend() { return lmdb_of(store_); }

  TempDir dir_;
  Store store_ = open_store(dir_.path().string());
};

TEST_F(StoreClaimQueriesTest, EachKeyQueryReadsItsOwnIndex) {
  // Each claim carries k in a different field, so a query that read the wrong index would return
  // the wrong id.
  Claim by_content = query_claim("c1");
  by_content.content_id = "k";
  Claim by_source = query_claim("c2");
  by_source.provenance.source_id = "k";
  Claim by_predicate = query_claim("c3");
  by_predicate.predicate.id = "k";
  store_claims(backend(), {by_content, by_source, by_predicate});

  EXPECT_EQ(ids_of(store_.claims_by_content_id("k")), Ids{"c1"});
  EXPECT_EQ(ids_of(store_.claims_by_source_id("k")), Ids{"c2"});
  EXPECT_EQ(ids_of(store_.claims_by_predicate_id("k")), Ids{"c3"});
}

TEST_F(StoreClaimQueriesTest, ArgumentsReachTheBackEndInOrder) {
  store_claims(backend(), {query_claim("c1", 10), query_claim("c2", 20), query_claim("c3", 30)});

  // Offset 1 skips c1, and limit 1 stops after c2.
  EXPECT_EQ(ids_of(store_.all_claims(1, 1)), Ids{"c2"});
  // Timestamps 10, 20 and 30 checked against the range 15 to 40 leave only c2 and c3.
  EXPECT_EQ(ids_of(store_.claims_in_range(15, 40)), (Ids{"c2", "c3"}));
  EXPECT_EQ(ids_of(store_.most_recent_claims(1)), Ids{"c3"});
  EXPECT_EQ(store_.get_claim("c2"), query_claim("c2", 20));
  EXPECT_EQ(store_.get_claim("missing"), std::nullopt);
  EXPECT_EQ(store_.count_claims(), 3u);
  // All three fixture claims share the content id "content", so its corroboration count is 3.
  EXPECT_EQ(store_.corroboration_count("content"), 3u);
}

TEST_F(StoreClaimQueriesTest, SwitchesChangeWhatQueriesShow) {
  store_claims(backend(), {query_claim("c1", 0, "a"), query_claim("c2", 0, "b"),
                           query_claim("c3", 0, "a")});
  tombstone(backend(), "c3");
  // The tombstoned c3 is hidden by default.
  EXPECT_EQ(ids_of(store_.all_claims(0, 0)), (Ids{"c1", "c2"}));

  store_.set_namespace_filter({"b"});
  EXPECT_EQ(store_.get_namespace_filter(), Ids{"b"});
  // Filtering to namespace b leaves c2, the only claim created with b.
  EXPECT_EQ(ids_of(store_.all_claims(0, 0)), Ids{"c2"});

  // Clearing the filter and turning on retracted claims brings c3 back, still marked Tombstoned,
  // after c1 and c2.
  store_.set_namespace_filter({});
  store_.set_include_retracted(true);
  const auto shown = store_.all_claims(0, 0);
  EXPECT_EQ(ids_of(shown), (Ids{"c1", "c2", "c3"}));
  EXPECT_EQ(shown.back().status, ClaimStatus::Tombstoned);
}

}  // namespace
}  // namespace quorix

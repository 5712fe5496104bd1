/*
 * Tests the visibility rules of LmdbBackend: claim_visible against namespace_filter,
 * include_retracted and the tombstoned set, and the status show_if_visible leaves on a shown
 * claim. It also covers the raw fetch of fetch_claims_by_seq and how the rules apply to each list
 * query.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/testing/lmdb_claim_fixture.h"

namespace quorix {
namespace {

using testing_support::ClaimQueryTest;
using testing_support::ids_of;
using testing_support::put_raw;
using testing_support::query_claim;
using testing_support::store_claims;
using testing_support::tombstone;

TEST(LmdbClaimVisibility, ClaimVisibleTable) {
  // An empty filter admits every namespace. Otherwise the match is exact and case-sensitive, and
  // an empty namespace passes only when "" is in the filter. A tombstoned id is hidden unless
  // include_retracted is set, and even then the namespace filter still applies.
  const struct {
    std::vector<std::string> filter;
    bool include_retracted;
    std::string claim_id;
    std::string namespace_;
    bool visible;
  } cases[] = {
      {{}, false, "live", "b", true},
      {{}, false, "live", "", true},
      {{"a"}, false, "live", "a", true},
      {{"a"}, false, "live", "b", false},
      {{"a"}, false, "live", "", false},
      {{"a"}, false, "live", "A", false},
      {{"a", ""}, false, "live", "", true},
      {{}, false, "gone", "a", false},
      {{}, true, "gone", "a", true},
      {{"b"}, true, "gone", "a", false},
  };
  for (const auto& c : cases) {
    // A default-constructed backend is enough here, because claim_visible reads only the in-memory
    // fields set below.
    LmdbBackend backend;
    backend.tombstoned = {"gone"};
    backend.namespace_filter = c.filter;
    backend.include_retracted = c.include_retracted;
    EXPECT_EQ(backend.claim_visible(c.claim_id, c.namespace_), c.visible)
        << c.claim_id << " in '" << c.namespace_ << "', include_retracted "
        << c.include_retracted;
  }
}

TEST(LmdbClaimVisibility, ShownTombstonedClaimReadsTombstonedOthersKeepTheirStatus) {
  LmdbBackend backend;
  backend.tombstoned = {"gone"};
  backend.include_retracted = true;
  Claim gone = query_claim("gone");
  Claim archived = query_claim("kept");
  archived.status = ClaimStatus::Archived;
  // With include_retracted on, show_if_visible sets Tombstoned only on ids in the set; the
  // Archived claim is shown unchanged.
  ASSERT_TRUE(backend.show_if_visible(gone));
  ASSERT_TRUE(backend.show_if_visible(archived));
  EXPECT_EQ(gone.status, ClaimStatus::Tombstoned);
  EXPECT_EQ(archived.status, ClaimStatus::Archived);
}

TEST_F(ClaimQueryTest, FetchBySeqKeepsInputOrderAndRepeatsAndSkipsWhatItCannotRead) {
  store_claims(backend_, {query_claim("c1"), query_claim("c2")});
  put_raw(*backend_.env, backend_.dbs.claims, SeqBytes(3), "\x01not a zstd frame");
  tombstone(backend_, "c1");
  auto txn = backend_.env->begin_read();
  // Seq 3 does not decode and 99 is absent, so both drop out. The repeated 2 is fetched twice, and
  // the output keeps input order: c2, c1, c2.
  const std::vector<uint64_t> seqs = {2, 3, 1, 99, 2};
  const auto claims = backend_.fetch_claims_by_seq(*txn, seqs);
  EXPECT_EQ(ids_of(claims), (std::vector<std::string>{"c2", "c1", "c2"}));
  EXPECT_EQ(claims[1].status, ClaimStatus::Active);  // no overlay: the callers filter
}

TEST_F(ClaimQueryTest, IncludeRetractedShowsTombstonedClaimsAsTombstonedInEveryListQuery) {
  store_claims(backend_, {query_claim("c1", 5), query_claim("c2", 5)});
  tombstone(backend_, "c1");
  backend_.include_retracted = true;
  const std::vector<Claim> results[] = {
      backend_.all_claims(0, 0),
      backend_.claims_by_index_key(backend_.dbs.content_id_idx, "content"),
      backend_.claims_in_range(5, 5),
      backend_.most_recent_claims(2),
  };
  for (const auto& claims : results) {
    ASSERT_EQ(claims.size(), 2u);
    // The two claims come back in different orders from different queries, so c1 is picked out by
    // id.
    const Claim& c1 = claims[0].claim_id == "c1" ? claims[0] : claims[1];
    EXPECT_EQ(c1.claim_id, "c1");
    EXPECT_EQ(c1.status, ClaimStatus::Tombstoned);
  }
}

TEST_F(ClaimQueryTest, NamespaceFilterAppliesToListQueries) {
  store_claims(backend_, {query_claim("in-a", 1, "a"), query_claim("in-b", 1, "b"),
                          query_claim("in-none", 1, "")});
  const struct {
    std::vector<std::string> filter;
    std::vector<std::string> ids;
  } cases[] = {
      {{}, {"in-a", "in-b", "in-none"}},
      {{"a"}, {"in-a"}},
      {{"a", ""}, {"in-a", "in-none"}},
  };
  // The same filter is applied to three list queries, and each must return exactly the claims
  // whose namespace the filter admits.
  for (const auto& c : cases) {
    backend_.namespace_filter = c.filter;
    EXPECT_EQ(ids_of(backend_.all_claims(0, 0)), c.ids);
    EXPECT_EQ(ids_of(backend_.claims_by_index_key(backend_.dbs.predicate_idx, "activates")),
              c.ids);
    EXPECT_EQ(ids_of(backend_.claims_in_range(1, 1)), c.ids);
  }
}

}  // namespace
}  // namespace quorix

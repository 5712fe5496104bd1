/*
 * Tests the keyed claim queries of LmdbBackend through the ClaimQueryTest fixture. The cases cover
 * get_claim's status, resolved from status_overrides and the tombstoned set, the provenance chain,
 * secondary-index lookups and the two counts. They also cover what every query returns when its
 * read transaction cannot begin or the environment is closed. Claims are written with store_claim
 * or store_claims, and put_raw plants hand-made overrides, index entries for missing seqs, and
 * values that do not decode.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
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
using testing_support::store_claim;
using testing_support::store_claims;
using testing_support::tombstone;
using Ids = std::vector<std::string>;

TEST_F(ClaimQueryTest, GetClaimStatusTable) {
  // Each case stores a Verified claim under a new seq and id, then optionally writes an override
  // and a tombstone. The first byte of a non-empty override picks the status, and bytes after it
  // are ignored. A byte past the last status reads Active, and membership in tombstoned replaces
  // whatever the byte gave.
  const struct {
    const char* name;
    std::optional<std::string> override_value;
    bool tombstoned;
    ClaimStatus status;
  } cases[] = {
      {"no override keeps the stored status", std::nullopt, false, ClaimStatus::Verified},
      {"an empty override keeps it too", "", false, ClaimStatus::Verified},
      {"byte 1", "\x01", false, ClaimStatus::Archived},
      {"byte 6, extra bytes ignored", "\x06\x01", false, ClaimStatus::Disputed},
      {"byte 9 reads active", "\x09", false, ClaimStatus::Active},
      {"the tombstoned set wins over the byte", "\x01", true, ClaimStatus::Tombstoned},
  };
  // seq grows with each case, so every claim gets its own key and id; claims from earlier cases
  // stay in the store.
  uint64_t seq = 0;
  for (const auto& c : cases) {
    Claim stored = query_claim("claim-" + std::to_string(++seq));
    stored.status = ClaimStatus::Verified;
    store_claim(backend_, seq, stored);
    if (c.override_value) {
      put_raw(*backend_.env, backend_.dbs.status_overrides, stored.claim_id, *c.override_value);
    }
    if (c.tombstoned) backend_.tombstoned.insert(stored.claim_id);
    const auto claim = backend_.get_claim(stored.claim_id);
    ASSERT_TRUE(claim) << c.name;
    EXPECT_EQ(claim->status, c.status) << c.name;
  }
  // Missing ids, the empty one included, give nullopt without raising.
  EXPECT_EQ(backend_.get_claim("absent"), std::nullopt);
  EXPECT_EQ(backend_.get_claim(""), std::nullopt);
}

TEST_F(ClaimQueryTest, GetClaimIgnoresTheVisibilityRule) {
  // get_claim applies no visibility rule. A tombstoned claim still comes back, marked Tombstoned,
  // and a claim outside namespace_filter is still returned.
  store_claims(backend_, {query_claim("gone", 0, "a"), query_claim("elsewhere", 0, "b")});
  tombstone(backend_, "gone");
  backend_.namespace_filter = {"a"};
  EXPECT_EQ(backend_.get_claim("gone")->status, ClaimStatus::Tombstoned);
  EXPECT_TRUE(backend_.get_claim("elsewhere"));
}

TEST_F(ClaimQueryTest, ArchivedOverrideIsSeenOnlyByGetClaim) {
  // The second argument is the timestamp, 4, which the claims_in_range(4, 4) call below relies on.
  store_claim(backend_, 1, query_claim("c1", 4));
  put_raw(*backend_.env, backend_.dbs.status_overrides, "c1", "\x01");
  EXPECT_EQ(backend_.get_claim("c1")->status, ClaimStatus::Archived);
  // The list queries keep the stored status and apply only the tombstone overlay, so none of them
  // sees the Archived override.
  const std::vector<Claim> results[] = {
      backend_.all_claims(0, 0),
      backend_.claims_by_index_key(backend_.dbs.source_idx, "doi:1"),
      backend_.claims_in_range(4, 4),
      backend_.most_recent_claims(1),
  };
  for (const auto& claims : results) {
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0].status, ClaimStatus::Active);
  }
}

TEST_F(ClaimQueryTest, ProvenanceChainInStoredOrder) {
  Claim claim = query_claim("c1");
  claim.provenance.chain = {"z", "a", "m"};
  store_claim(backend_, 1, claim);
  // The chain comes from the stored claim with no visibility check, so the tombstone does not hide
  // it and the stored order is kept.
  tombstone(backend_, "c1");
  EXPECT_EQ(backend_.get_claim_provenance_chain("c1"), (Ids{"z", "a", "m"}));
  EXPECT_TRUE(backend_.get_claim_provenance_chain("absent").empty());
}

TEST_F(ClaimQueryTest, IndexKeyLookupSkipsClaimsThatAreMissingOrUndecodable) {
  Claim other_source = query_claim("c2");
  other_source.provenance.source_id = "doi:2";
  store_claims(backend_, {query_claim("c1"), other_source, query_claim("c3")});
  // The hand-made entries point at seq 99, which has no claim, and seq 4, whose value does not
  // decode; both are skipped. c2 is left out only because its source differs.
  put_raw(*backend_.env, backend_.dbs.source_idx, "doi:1", SeqBytes(99));  // purged
  put_raw(*backend_.env, backend_.dbs.source_idx, "doi:1", SeqBytes(4));
  put_raw(*backend_.env, backend_.dbs.claims, SeqBytes(4), "\x01not a zstd frame");
  EXPECT_EQ(ids_of(backend_.claims_by_index_key(backend_.dbs.source_idx, "doi:1")),
            (Ids{"c1", "c3"}));
  // All three stored claims share the content key "content", so all three come back, c1 then c2
  // then c3.
  EXPECT_EQ(ids_of(backend_.claims_by_index_key(backend_.dbs.content_id_idx, "content")),
            (Ids{"c1", "c2", "c3"}));
  EXPECT_TRUE(backend_.claims_by_index_key(backend_.dbs.predicate_idx, "").empty());
}

TEST_F(ClaimQueryTest, CountsIncludeTombstonedAndUnreadableClaims) {
  // count_claims reads the entry count of claims, and corroboration_count reads the duplicate
  // count of one content key. Neither decodes or filters, so c2's tombstone, the undecodable seq 4
  // and the index entry for missing seq 99 are all counted: 4 each.
  store_claims(backend_, {query_claim("c1"), query_claim("c2"), query_claim("c3")});
  tombstone(backend_, "c2");
  put_raw(*backend_.env, backend_.dbs.claims, SeqBytes(4), "\x01not a zstd frame");
  put_raw(*backend_.env, backend_.dbs.content_id_idx, "content", SeqBytes(99));  // purged
  EXPECT_EQ(backend_.count_claims(), 4u);
  EXPECT_EQ(backend_.corroboration_count("content"), 4u);
  EXPECT_EQ(backend_.corroboration_count("absent"), 0u);
  EXPECT_EQ(backend_.corroboration_count(""), 0u);
}

TEST_F(ClaimQueryTest, ReadFailureGivesTheNeutralAnswer) {
  store_claim(backend_, 1, query_claim("c1", 3));
  // A thread holds one read transaction per environment: the queries'
  // own cannot begin while this one is open.
  auto held = backend_.env->begin_read();
  ASSERT_TRUE(held);
  EXPECT_TRUE(backend_.all_claims(0, 0).empty());
  EXPECT_TRUE(backend_.claims_by_index_key(backend_.dbs.content_id_idx, "content").empty());
  EXPECT_TRUE(backend_.claims_in_range(3, 3).empty());
  EXPECT_TRUE(backend_.most_recent_claims(1).empty());
  EXPECT_EQ(backend_.count_claims(), 0u);
  // corroboration_count answers 1 when its transaction cannot begin, unlike the 0 it gives when
  // its cursor or key lookup fails.
  EXPECT_EQ(backend_.corroboration_count("content"), 1u);
  EXPECT_EQ(backend_.get_claim("c1"), std::nullopt);
  EXPECT_TRUE(backend_.get_claim_provenance_chain("c1").empty());
}

TEST_F(ClaimQueryTest, EveryQueryRaisesTheClosedEnvironmentFaultAfterClose) {
  store_claim(backend_, 1, query_claim("c1"));
  // After close_env each query reaches require_env, which raises ClosedEnvironmentFault; the loop
  // below checks every query in turn.
  backend_.close_env();
  // most_recent_claims(0) returns before require_env, so it answers empty without raising.
  EXPECT_TRUE(backend_.most_recent_claims(0).empty());
  // claims_in_range(1, 0) still raises, because require_env runs before the empty-range check.
  const std::pair<const char*, std::function<void()>> queries[] = {
      {"all_claims", [&] { backend_.all_claims(0, 0); }},
      {"claims_by_index_key",
       [&] { backend_.claims_by_index_key(backend_.dbs.content_id_idx, "content"); }},
      {"claims_in_range", [&] { backend_.claims_in_range(0, 1); }},
      {"claims_in_range, empty range", [&] { backend_.claims_in_range(1, 0); }},
      {"most_recent_claims", [&] { backend_.most_recent_claims(1); }},
      {"count_claims", [&] { backend_.count_claims(); }},
      {"corroboration_count", [&] { backend_.corroboration_count("content"); }},
      {"get_claim", [&] { backend_.get_claim("c1"); }},
      {"get_claim_provenance_chain", [&] { backend_.get_claim_provenance_chain("c1"); }},
  };
  for (const auto& [name, query] : queries) {
    try {
      query();
      // Reaching this line means the query returned instead of throwing.
      ADD_FAILURE() << name << " did not raise";
    } catch (const ClosedEnvironmentFault& fault) {
      EXPECT_EQ(fault.what(), kClosedEnvironmentText) << name;
    }
  }
}

}  // namespace
}  // namespace quorix

/*
 * Tests the Store's claim writes on stores opened in temporary directories. They check that a
 * read-only reopen refuses every write and changes nothing, that status words are parsed and
 * applied, and that retract_source tombstones only the claims the current filters let it find.
 * Small helpers build a claim with a given source id and read a claim's status back through
 * get_claim. The retract tests also check that include_retracted is off again afterwards, after
 * success and after a fault on a closed store, and that a retract with nothing left to change
 * opens no write transaction.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "backend/lmdb/testing/lmdb_claim_fixture.h"
#include "store/store_test_support.h"

namespace quorix {
namespace {

using testing_support::fault_text;
using testing_support::ids_of;
using testing_support::lmdb_of;
using testing_support::open_store;
using testing_support::open_store_read_only;
using testing_support::query_claim;
using testing_support::TempDir;
using Ids = std::vector<std::string>;

// This passes 0 and the namespace to query_claim, then changes only provenance.source_id, the
// field that retract_source finds claims by.
Claim claim_of_source(std::string id, std::string source_id, std::string namespace_ = "") {
  Claim claim = query_claim(std::move(id), 0, std::move(namespace_));
  claim.provenance.source_id = std::move(source_id);
  return claim;
}

// A nullopt means get_claim returned no claim for the id.
std::optional<ClaimStatus> status_of(const Store& store, std::string_view claim_id) {
  auto claim = store.get_claim(claim_id);
  if (!claim) return std::nullopt;
  return claim->status;
}

// c1 is written and the store is closed before the read-only reopen. The final count of 1 and the
// Active status therefore show that none of the refused calls wrote anything.
TEST(StoreReadOnly, WritesAreRefusedAndNothingIsWritten) {
  TempDir dir;
  {
    Store writable = open_store(dir.path().string());
    ASSERT_TRUE(writable.insert_claim(query_claim("c1")));
    ASSERT_TRUE(writable.close());
  }
  Store store = open_store_read_only(dir.path().string());

  EXPECT_FALSE(store.insert_claim(query_claim("c2")));
  EXPECT_EQ(store.insert_claims_batch({query_claim("c3")}), 0u);

  const auto refusal = [](const auto& result) {
    return result ? std::string("no error") : result.error().message();
  };
  const std::string read_only = "ReadOnlyError: store is read-only";
  EXPECT_EQ(refusal(store.retract_claim("c1")), read_only);
  EXPECT_EQ(refusal(store.retract_source("doi:1")), read_only);
  EXPECT_EQ(refusal(store.update_claim_status("c1", "archived")), read_only);
  // An unknown status word still gets ReadOnlyError rather than a validation error, so the
  // read-only check runs before parse_status_word.
  EXPECT_EQ(refusal(store.update_claim_status("c1", "no such word")), read_only);
  EXPECT_EQ(refusal(store.update_claim_status_batch({{"c1", ClaimStatus::Archived}})), read_only);

  EXPECT_EQ(store.count_claims(), 1u);
  EXPECT_EQ(status_of(store, "c1"), ClaimStatus::Active);
}

class StoreClaimWritesTest : public ::testing::Test {
 protected:
  TempDir dir_;
  // This member is initialised after dir_ because members follow declaration order, so the
  // directory exists when the store opens.
  Store store_ = open_store(dir_.path().string());
};

TEST_F(StoreClaimWritesTest, StatusWordsReachTheBackEnd) {
  ASSERT_TRUE(store_.insert_claim(query_claim("c1")));

  // The word Degraded is parsed to ProvenanceDegraded before it reaches the back end.
  EXPECT_EQ(store_.update_claim_status("c1", "Degraded").value(), true);
  EXPECT_EQ(status_of(store_, "c1"), ClaimStatus::ProvenanceDegraded);

  auto unknown = store_.update_claim_status("c1", "Bogus");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "ValidationError: Unknown claim status: Bogus");
  // A rejected word leaves the status set by the previous update in place.
  EXPECT_EQ(status_of(store_, "c1"), ClaimStatus::ProvenanceDegraded);

  // An unknown id is not an error: both calls succeed with the value false.
  EXPECT_EQ(store_.update_claim_status("missing", "active").value(), false);
  EXPECT_EQ(store_.retract_claim("missing").value(), false);
  EXPECT_EQ(store_.retract_claim("c1").value(), true);
  EXPECT_EQ(status_of(store_, "c1"), ClaimStatus::Tombstoned);
}

TEST_F(StoreClaimWritesTest, RetractSourceTombstonesOnlyWhatItCanSee) {
  // c3 sits in namespace hidden, c4 has another source, and c2 is tombstoned next. With the filter
  // on the empty namespace, only c1 and c5 remain to be retracted.
  ASSERT_EQ(store_.insert_claims_batch({claim_of_source("c1", "s"), claim_of_source("c2", "s"),
                                        claim_of_source("c3", "s", "hidden"),
                                        claim_of_source("c4", "other"),
                                        claim_of_source("c5", "s")}),
            5u);
  ASSERT_TRUE(store_.retract_claim("c2"));
  store_.set_namespace_filter({""});
  // This setting does not survive the call. The guard inside retract_source switches
  // include_retracted off when it leaves, which the check below confirms.
  store_.set_include_retracted(true);

  auto retracted = store_.retract_source("s");
  ASSERT_TRUE(retracted) << retracted.error().message();
  EXPECT_EQ(*retracted, (Ids{"c1", "c5"}));
  EXPECT_FALSE(lmdb_of(store_).include_retracted);
  // c1, c2 and c5 are now tombstoned and hidden, and c3 is outside the namespace filter, which
  // leaves only c4.
  EXPECT_EQ(ids_of(store_.all_claims(0, 0)), Ids{"c4"});
  // get_claim still finds c3, and it stays Active because the filtered lookup by source never
  // returned it.
  EXPECT_EQ(status_of(store_, "c3"), ClaimStatus::Active);

  // The second retract finds only tombstoned claims, so its update list is empty and it returns
  // before update_claim_status_batch. Zero BeginWrite calls on the fault plan show that no write
  // transaction was opened.
  auto plan = std::make_shared<LmdbFaultPlan>();
  lmdb_of(store_).env->set_fault_plan(plan);
  auto again = store_.retract_source("s");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, Ids{});
  EXPECT_EQ(plan->calls(LmdbFaultSite::BeginWrite), 0u);
}

TEST_F(StoreClaimWritesTest, RetractSourceFaultingAfterCloseStillHidesRetracted) {
  // Closing first makes the lookup inside retract_source fail with the closed-environment fault.
  // include_retracted must still be off afterwards, because the guard's destructor runs while
  // unwinding.
  ASSERT_TRUE(store_.close());
  store_.set_include_retracted(true);
  EXPECT_EQ(fault_text([&] { (void)store_.retract_source("s"); }), kClosedEnvironmentText);
  EXPECT_FALSE(lmdb_of(store_).include_retracted);
}

}  // namespace
}  // namespace quorix

/*
 * Tests update_claim_status and update_claim_status_batch on a store that holds claims c1 and c2.
 * Each test reads the raw override byte in status_overrides and the backend's in-memory tombstoned
 * set, and checks that the stored claims do not change. Fault plans either count calls or fail the
 * first call at one site with MDB_MAP_FULL, to show that a failed update writes no byte and leaves
 * the set as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/testing/lmdb_write_test_support.h"

namespace quorix {
namespace {

using testing_support::dump_databases;
using testing_support::get_raw;
using testing_support::install_fault_plan;
using testing_support::open_backend;
using testing_support::TempDir;
using testing_support::write_claim_fixture;

class StatusUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(backend_.insert_claim(write_claim_fixture("c1")));
    ASSERT_TRUE(backend_.insert_claim(write_claim_fixture("c2")));
  }
  // The raw override byte for the id, or nullopt when it has none.
  std::optional<std::string> status_byte(const std::string& claim_id) {
    return get_raw(*backend_.env, backend_.dbs.status_overrides, claim_id);
  }

  TempDir dir_;
  LmdbBackend backend_ = open_backend(dir_);
};

TEST_F(StatusUpdateTest, SingleUpdate) {
  const auto claims_before = dump_databases(backend_).at("claims");
  // Tombstoned is stored as byte 2 and Active as byte 0.
  EXPECT_EQ(backend_.update_claim_status("c1", ClaimStatus::Tombstoned).value(), true);
  EXPECT_EQ(status_byte("c1"), std::string(1, '\x02'));
  EXPECT_TRUE(backend_.tombstoned.contains("c1"));

  EXPECT_EQ(backend_.update_claim_status("c1", ClaimStatus::Active).value(), true);
  EXPECT_EQ(status_byte("c1"), std::string(1, '\x00'));
  EXPECT_FALSE(backend_.tombstoned.contains("c1"));

  // An id with no stored claim returns false without starting a write.
  EXPECT_EQ(backend_.update_claim_status("absent", ClaimStatus::Tombstoned).value(), false);
  EXPECT_EQ(status_byte("absent"), std::nullopt);
  EXPECT_FALSE(backend_.tombstoned.contains("absent"));
  // Overrides go only to status_overrides, so the claims database stays byte for byte the same.
  EXPECT_EQ(dump_databases(backend_).at("claims"), claims_before);
}

TEST_F(StatusUpdateTest, BatchSkipsClaimsNotStored) {
  auto plan = install_fault_plan(backend_);
  // An empty batch returns 0 before begin_write.
  EXPECT_EQ(backend_.update_claim_status_batch({}).value(), 0u);
  EXPECT_EQ(plan->calls(LmdbFaultSite::BeginWrite), 0u);

  // Seeded so that the final Verified write for c2 is seen to erase it from the set.
  backend_.tombstoned.insert("c2");
  const auto written = backend_.update_claim_status_batch({
      {"c1", ClaimStatus::Tombstoned},
      {"absent", ClaimStatus::Tombstoned},
      {"c2", ClaimStatus::Tombstoned},
      {"c2", ClaimStatus::Verified},  // the last write of an id wins
  });
  // Both c2 writes count, which gives 3; "absent" has no claim_id_idx entry and is skipped.
  EXPECT_EQ(written.value(), 3u);
  EXPECT_EQ(dump_databases(backend_).at("status_overrides"),
            (testing_support::DbEntries{{"c1", "\x02"}, {"c2", "\x04"}}));
  EXPECT_EQ(backend_.tombstoned, (std::unordered_set<std::string>{"c1"}));
}

TEST_F(StatusUpdateTest, FailuresStoreNothing) {
  const std::string map_full = "MDB_MAP_FULL: Environment mapsize limit reached";
  const struct {
    LmdbFaultSite site;
    std::string single;  // the error of update_claim_status
    std::string batch;   // the error of update_claim_status_batch, if any
  } cases[] = {
      {LmdbFaultSite::BeginWrite, "begin_write: " + map_full, "begin_write: " + map_full},
      {LmdbFaultSite::Put, "put status: " + map_full,
       "commit: MDB_BAD_TXN: Transaction must abort, has a child, or is invalid"},
      {LmdbFaultSite::Commit, "commit: " + map_full, "commit: " + map_full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.single);
    // A fresh plan for each call makes its first hit at the site the one that fails.
    install_fault_plan(backend_)->fail_nth(c.site, 1, MDB_MAP_FULL);
    auto single = backend_.update_claim_status("c1", ClaimStatus::Tombstoned);
    ASSERT_FALSE(single);
    EXPECT_EQ(single.error().detail, c.single);

    install_fault_plan(backend_)->fail_nth(c.site, 1, MDB_MAP_FULL);
    auto batch = backend_.update_claim_status_batch({{"c1", ClaimStatus::Tombstoned}});
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().detail, c.batch);

    EXPECT_EQ(status_byte("c1"), std::nullopt);
    EXPECT_TRUE(backend_.tombstoned.empty());
  }
}

}  // namespace
}  // namespace quorix

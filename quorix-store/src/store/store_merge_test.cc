/*
 * Tests merge_from into a writable store and into a read-only one. The source is a store holding
 * one claim, which SetUp writes and closes.
 */
#include <gtest/gtest.h>

#include <string>

#include "backend/lmdb/testing/lmdb_claim_fixture.h"
#include "store/store_test_support.h"

namespace quorix {
namespace {

using testing_support::open_store;
using testing_support::open_store_read_only;
using testing_support::query_claim;
using testing_support::TempDir;

class StoreMergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Store source = open_store(source_dir_.path().string());
    ASSERT_TRUE(source.insert_claim(query_claim("c1")));
    // The source is closed before any test opens its directory to merge from it.
    ASSERT_TRUE(source.close());
  }

  TempDir source_dir_;
  TempDir target_dir_;
};

TEST_F(StoreMergeTest, WritableStoreMerges) {
  Store target = open_store(target_dir_.path().string());
  auto merged = target.merge_from(source_dir_.path().string());
  ASSERT_TRUE(merged) << merged.error().message();
  // One claim is merged: the single claim of the source.
  EXPECT_EQ(*merged, 1u);
  EXPECT_TRUE(target.claim_exists("c1"));
}

TEST_F(StoreMergeTest, ReadOnlyStoreRefusesBeforeOpeningTheSource) {
  { open_store(target_dir_.path().string()); }
  Store target = open_store_read_only(target_dir_.path().string());
  // A real source and a missing one get the same refusal, so the read-only check comes before the
  // source path is used.
  for (const std::string& source : {source_dir_.path().string(), source_dir_.sub("missing")}) {
    auto merged = target.merge_from(source);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().message(), "ProvenanceError: cannot merge into a read-only store");
  }
  EXPECT_EQ(target.count_claims(), 0u);
}

}  // namespace
}  // namespace quorix

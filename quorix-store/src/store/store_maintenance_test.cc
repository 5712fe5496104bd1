/*
 * Runs every maintenance operation of the store against a read-only store and against a closed
 * one, from one shared table. Each entry pairs an operation's name with a call that reports
 * success and with the fault text expected after close. A call that fails must fail with the
 * read-only error.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "backend/lmdb/testing/lmdb_write_test_support.h"
#include "store/store.h"
#include "store/store_test_support.h"

namespace quorix {
namespace {

using testing_support::fault_text;
using testing_support::lmdb_of;
using testing_support::open_store;
using testing_support::open_store_read_only;
using testing_support::TempDir;
using testing_support::write_claim_fixture;

struct Operation {
  const char* name;
  std::function<bool(Store&)> succeeds;  // false: failed with ReadOnlyError
  // The two texts alternate by operation, as each reports the closed environment in its own words.
  std::string_view closed_text;
};

template <typename Result>
bool succeeded(const Result& result) {
  if (!result) {
    // Any failure other than the read-only error fails the test here, though the call still counts
    // as not succeeded.
    EXPECT_EQ(result.error(), StoreError::read_only());
  }
  return result.has_value();
}

const std::vector<Operation>& operations() {
  // The table is static, so it is built once and shared by both tests.
  static const std::vector<Operation> all = {
      {"purge_source", [](Store& s) { return succeeded(s.purge_source("doi:1")); }, kClosedEnvironmentText},
      {"clear_aliases", [](Store& s) { return succeeded(s.clear_aliases()); }, kClosedEnvironmentShortText},
      {"rebuild_causal_adj", [](Store& s) { return succeeded(s.rebuild_causal_adj()); }, kClosedEnvironmentText},
      {"rebuild_counters", [](Store& s) { return succeeded(s.rebuild_counters()); }, kClosedEnvironmentShortText},
      {"backfill_pred_id_counts", [](Store& s) { return succeeded(s.backfill_pred_id_counts()); }, kClosedEnvironmentShortText},
      {"backfill_claim_summaries", [](Store& s) { return succeeded(s.backfill_claim_summaries()); }, kClosedEnvironmentShortText},
      {"backfill_analytics_counters", [](Store& s) { return succeeded(s.backfill_analytics_counters()); }, kClosedEnvironmentShortText},
      {"compact", [](Store& s) { return succeeded(s.compact()); }, kClosedEnvironmentText},
      {"reader_check", [](Store& s) { return succeeded(s.reader_check()); }, kClosedEnvironmentText},
      {"reader_info", [](Store& s) { (void)s.reader_info(); return true; }, kClosedEnvironmentText},
  };
  return all;
}

TEST(StoreMaintenance, ReadOnlyStoreRefusesOnlyThePurgeAliasAndCausalRebuild) {
  TempDir dir;
  {
    Store writer = open_store(dir.path().string());
    ASSERT_TRUE(writer.insert_claim(write_claim_fixture("c1")));
    ASSERT_TRUE(writer.close());
  }
  Store store = open_store_read_only(dir.path().string());
  for (const Operation& op : operations()) {
    const std::string name = op.name;
    // compact has no read-only guard in the facade, so its refusal comes from the back end.
    const bool refused = name == "purge_source" || name == "clear_aliases" || name == "rebuild_causal_adj" ||
                         name == "compact";
    EXPECT_EQ(op.succeeds(store), !refused) << name;
  }
  // The claim is still counted, so the refused purge removed nothing.
  EXPECT_EQ(store.count_claims(), 1u);
}

TEST(StoreMaintenance, AfterCloseEachFaultsWithItsText) {
  TempDir dir;
  Store store = open_store(dir.path().string());
  ASSERT_TRUE(store.close());
  for (const Operation& op : operations()) {
    // The store was closed first, so each call faults, and fault_text returns the text of that
    // fault.
    EXPECT_EQ(fault_text([&] { (void)op.succeeds(store); }), op.closed_text) << op.name;
  }
}

}  // namespace
}  // namespace quorix

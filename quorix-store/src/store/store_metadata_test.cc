/*
 * Tests that each registration is written to LMDB as the call returns, and that on a closed store
 * it stays in memory and pending. The first test shows the write by killing a child process
 * without closing and reopening the store in the parent.
 */
#include <gtest/gtest.h>

#include <string>

#include "backend/lmdb/testing/lmdb_crash_test_support.h"
#include "store/store.h"
#include "store/store_test_support.h"

namespace quorix {
namespace {

using testing_support::fault_text;
using testing_support::lmdb_of;
using testing_support::open_store;
using testing_support::run_in_killed_child;
using testing_support::TempDir;

// A registration that returned survives a crash that follows it.
TEST(StoreRegistration, IsStoredWhenTheCallReturns) {
  TempDir dir;
  const Vocabulary vocab{{"gene"}, {"treats"}, {"paper"}};
  run_in_killed_child([&] {
    Store store = open_store(dir.path().string());
    store.register_vocabulary("bio", vocab);
    store.register_predicate("treats", JsonValue{{"k", 1}});
    store.register_payload_schema("dose/v1", JsonValue::array({1}));
    // The child reports success only if the immediate write cleared the pending flag.
    return !lmdb_of(store).metadata_dirty;
  });

  // The parent reopens the directory and reads what the killed child stored.
  Store reopened = open_store(dir.path().string());
  EXPECT_EQ(reopened.get_registered_vocabularies().at("bio"), vocab);
  EXPECT_EQ(reopened.get_predicate_constraints().at("treats"), (JsonValue{{"k", 1}}));
  EXPECT_EQ(reopened.get_payload_schemas().at("dose/v1"), JsonValue::array({1}));
}

// After close a registration changes memory only; it stays pending, so the
// next close reports the closed environment.
TEST(StoreRegistration, OnAClosedStoreStaysInMemory) {
  TempDir dir;
  Store store = open_store(dir.path().string());
  ASSERT_TRUE(store.close());
  // fault_text answers "no fault" when the call does not fault.
  EXPECT_EQ(fault_text([&] { store.register_predicate("p", JsonValue(1)); }), "no fault");
  EXPECT_EQ(store.get_predicate_constraints().at("p"), JsonValue(1));
  EXPECT_TRUE(lmdb_of(store).metadata_dirty);
  // The pending registration makes the next close try to write, so it faults on the closed
  // environment.
  EXPECT_EQ(fault_text([&] { (void)store.close(); }), kClosedEnvironmentShortText);
}

}  // namespace
}  // namespace quorix

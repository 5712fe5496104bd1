#include <gtest/gtest.h>
#include <unistd.h>

#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/testing/lmdb_process_test_support.h"
#include "backend/lmdb/testing/lmdb_write_test_support.h"

namespace quorix {
namespace {

using testing_support::child_exit_status;
using testing_support::open_backend;
using testing_support::open_foreign_environment;
using testing_support::TempDir;

TEST(ReaderSlots, FreshStoreHasNoStaleSlots) {
  TempDir dir;
  LmdbBackend backend = open_backend(dir);
  EXPECT_EQ(backend.reader_check().value(), 0u);
  const auto [used, max] = backend.reader_info();
  EXPECT_EQ(max, kMaxReaders);
  EXPECT_EQ(used, 1u);  // this thread's slot
}

// Slots of dead processes count as used until reader_check frees them; the
// count is of slots held, not of the slots ever used.
TEST(ReaderSlots, InfoCountsTheSlotsHeldNow) {
  TempDir dir;
  LmdbBackend backend = open_backend(dir);
  const uint32_t own = backend.reader_info().first;
  for (int child = 0; child < 3; ++child) {
    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
      // Takes a reader slot and dies holding it.
      MDB_env* env = open_foreign_environment(dir.path());
      MDB_txn* txn = nullptr;
      _exit(env && mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) == 0 ? 0 : 1);
    }
    ASSERT_EQ(child_exit_status(pid), 0);
  }
  EXPECT_EQ(backend.reader_info().first, own + 3);
  EXPECT_EQ(backend.reader_check().value(), 3u);
  EXPECT_EQ(backend.reader_info(), std::make_pair(own, kMaxReaders));
}

}  // namespace
}  // namespace quorix

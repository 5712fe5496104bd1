#include "backend/lmdb/env/lmdb_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "backend/lmdb/testing/lmdb_test_support.h"

namespace quorix::lmdb {
namespace {

using testing_support::TempDir;
using namespace std::chrono_literals;

const EnvOptions kSmall{.map_size = 64 << 20, .max_readers = 16, .max_dbs = 4};
const EnvOptions kLarger{.map_size = 128 << 20, .max_readers = 16, .max_dbs = 4};

TEST(LmdbEnvRegistry, EqualOptionsShareOneEnvironment) {
  TempDir dir;
  auto first = open_environment(dir.path(), kSmall);
  ASSERT_TRUE(first) << first.error();
  // Another spelling of the same directory finds the same entry.
  auto second = open_environment(dir.path() / "." / "", kSmall);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(first->get(), second->get());
}

TEST(LmdbEnvRegistry, OtherOptionsAreRefusedWhileOpen) {
  TempDir dir;
  auto first = open_environment(dir.path(), kSmall);
  ASSERT_TRUE(first);
  for (EnvOptions other : {kLarger, EnvOptions{.map_size = 64 << 20, .max_readers = std::nullopt, .max_dbs = 4}}) {
    auto refused = open_environment(dir.path(), other);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kDifferentOptionsText);
  }
}

TEST(LmdbEnvRegistry, LastReleaseClosesAndForgets) {
  TempDir dir;
  auto first = open_environment(dir.path(), kSmall);
  ASSERT_TRUE(first);
  auto second = open_environment(dir.path(), kSmall);
  ASSERT_TRUE(second);
  first->reset();
  EXPECT_FALSE(open_environment(dir.path(), kLarger));  // still held by `second`
  second->reset();
  auto reopened = open_environment(dir.path(), kLarger);
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ((*reopened)->options(), kLarger);
}

TEST(LmdbEnvRegistry, ClosingPhaseRefusesOpensUntilTheLastHolderLetsGo) {
  TempDir dir;
  EnvHandle closer = *open_environment(dir.path(), kSmall);
  EnvHandle other_holder = *open_environment(dir.path(), kSmall);
  EnvClosingEvent closed = closer->prepare_for_closing();
  closer.reset();

  auto refused = open_environment(dir.path(), kSmall);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kClosingPhaseText);
  EXPECT_EQ(closed.wait_for(0s), std::future_status::timeout);

  other_holder.reset();
  EXPECT_EQ(closed.wait_for(0s), std::future_status::ready);
  EXPECT_TRUE(open_environment(dir.path(), kSmall));
}

// Only a sole holder closes for exclusive use; the path stays reserved until
// the reservation reopens it or is dropped.
TEST(LmdbEnvRegistry, SoleHolderClosesAndReservesThePath) {
  TempDir dir;
  EnvHandle holder = *open_environment(dir.path(), kSmall);
  {
    EnvHandle other = *open_environment(dir.path(), kSmall);
    EXPECT_FALSE(close_sole_holder(holder));
    EXPECT_TRUE(holder);
  }
  auto reservation = close_sole_holder(holder);
  ASSERT_TRUE(reservation);
  EXPECT_FALSE(holder);
  auto refused = open_environment(dir.path(), kSmall);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kClosingPhaseText);

  auto reopened = reservation->reopen(FileHandle());
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_TRUE((*reopened)->begin_read());
  auto joined = open_environment(dir.path(), kSmall);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->get(), reopened->get());

  joined->reset();
  EXPECT_TRUE(close_sole_holder(*reopened));  // the reservation is dropped at once
  EXPECT_TRUE(open_environment(dir.path(), kLarger));
}

TEST(LmdbEnvRegistry, MissingDirectoryFailsWithTheSystemText) {
  TempDir dir;
  auto missing = open_environment(dir.path() / "missing", kSmall);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

// Opens racing with the last release must either join a live environment or
// wait for the close to finish, never meet a half-closed one.
TEST(LmdbEnvRegistry, OpensRacingWithCloses) {
  TempDir dir;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto env = open_environment(dir.path(), kSmall);
        ASSERT_TRUE(env) << env.error();
        auto txn = (*env)->begin_read();
        ASSERT_TRUE(txn);
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace quorix::lmdb

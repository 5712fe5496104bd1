#include "backend/lmdb/env/lmdb_env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "backend/lmdb/testing/lmdb_test_support.h"

namespace quorix::lmdb {
namespace {

using testing_support::StoreAndOther;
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

FileIdentity identity_at(const std::filesystem::path& file) {
  struct stat status {};
  if (stat(file.c_str(), &status) != 0) return {};
  return {status.st_dev, status.st_ino};
}

// Whether every descriptor this process has of `dir`'s store files is
// closed when a program is executed, and there is at least one.
bool store_files_close_on_exec(const std::filesystem::path& dir) {
  const FileIdentity data = identity_at(dir / "data.mdb"), lock = identity_at(dir / "lock.mdb");
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    struct stat status {};
    if (fstat(fd, &status) != 0) continue;
    const FileIdentity file{status.st_dev, status.st_ino};
    if (file != data && file != lock) continue;
    ++seen;
    if (!(fcntl(fd, F_GETFD) & FD_CLOEXEC)) return false;
  }
  return seen > 0;
}

// A program started from this process must not hold the store's files
// (after a compaction, the replaced file and its space) while it runs.
TEST(LmdbEnvRegistry, StoreFilesCloseOnExecAfterEveryOpen) {
  TempDir dir;
  EnvHandle env = *open_environment(dir.path(), kSmall);
  EXPECT_TRUE(store_files_close_on_exec(dir.path()));
  auto reservation = close_sole_holder(env);
  ASSERT_TRUE(reservation);
  auto reopened = reservation->reopen(FileHandle());
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_TRUE(store_files_close_on_exec(dir.path()));
}

std::string refusal(const Expected<EnvHandle, std::string>& opened) {
  return opened ? "opened" : opened.error();
}

// A store is the directory it was opened in: renamed away, it keeps its
// environment under its new name, and whatever is made at its old path is
// another store, opened for itself whatever state the moved one is in.
TEST(LmdbEnvRegistry, AMovedStoreKeepsItsEnvironmentAndItsOldPathOpensAnother) {
  TempDir dir;
  const auto store = dir.path() / "store", moved = dir.path() / "moved";
  std::filesystem::create_directory(store);
  EnvHandle first = *open_environment(store, kSmall);
  std::filesystem::rename(store, moved);
  std::filesystem::create_directory(store);

  auto newcomer = open_environment(store, kLarger);
  ASSERT_TRUE(newcomer) << newcomer.error();
  EXPECT_NE(newcomer->get(), first.get());
  EXPECT_EQ((*newcomer)->files().data_file, identity_at(store / "data.mdb"));
  auto through_new_name = open_environment(moved, kSmall);
  ASSERT_TRUE(through_new_name);
  EXPECT_EQ(through_new_name->get(), first.get());
  newcomer->reset();

  // While the moved store closes, and while it is reserved.
  EnvClosingEvent closed = first->prepare_for_closing();
  first.reset();
  auto beside_closing = open_environment(store, kSmall);
  ASSERT_TRUE(beside_closing) << beside_closing.error();
  EXPECT_EQ(refusal(open_environment(moved, kSmall)), kClosingPhaseText);
  through_new_name->reset();
  closed.wait();
  beside_closing->reset();

  EnvHandle holder = *open_environment(moved, kSmall);
  auto reservation = close_sole_holder(holder);
  ASSERT_TRUE(reservation);
  EXPECT_TRUE(open_environment(store, kSmall));
  EXPECT_EQ(refusal(open_environment(moved, kSmall)), kClosingPhaseText);
  auto reopened = reservation->reopen(FileHandle());
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ((*reopened)->files().data_file, identity_at(moved / "data.mdb"));
}

// Two stores that swap names while both are open: an open of either name
// joins the environment of the store now there, never a second one on it.
TEST(LmdbEnvRegistry, SwappedStoresAreFoundWhereTheyAreNow) {
  TempDir dir;
  const auto cur = dir.path() / "cur", staging = dir.path() / "staging";
  std::filesystem::create_directory(cur);
  std::filesystem::create_directory(staging);
  EnvHandle on_cur = *open_environment(cur, kSmall);
  EnvHandle on_staging = *open_environment(staging, kSmall);
  std::filesystem::rename(cur, dir.path() / "old");
  std::filesystem::rename(staging, cur);

  auto joined = open_environment(cur, kSmall);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->get(), on_staging.get());
  EXPECT_EQ(refusal(open_environment(cur, kLarger)), kDifferentOptionsText);
  auto old = open_environment(dir.path() / "old", kSmall);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->get(), on_cur.get());
}

// A "lock.mdb" removed under an open store leaves the directory known by
// its open data file: a second environment would have a lock file, and so
// a writer lock, of its own on the same data.
TEST(LmdbEnvRegistry, AStoreWhoseLockFileWasRemovedIsStillFound) {
  TempDir dir;
  const auto store = dir.path() / "store", moved = dir.path() / "moved";
  std::filesystem::create_directory(store);
  EnvHandle held = *open_environment(store, kSmall);
  std::filesystem::remove(store / "lock.mdb");
  std::filesystem::rename(store, moved);
  auto joined = open_environment(moved, kSmall);
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_EQ(joined->get(), held.get());
}

// A directory of the same identity is the open store only while it shows a
// file the store's environment has open: its lock.mdb, or its data.mdb
// whatever lock.mdb is there now. Files removed under the open store make
// room for a new store, which later opens join instead.
TEST(LmdbEnvRegistry, AStoreIsFoundThroughTheFilesItHasOpen) {
  struct Case {
    const char* change;
    using Path = std::filesystem::path;
    std::function<void(const Path& store, const Path& other)> make;
    bool joins;
  };
  const auto remove = [](const std::filesystem::path& file) { std::filesystem::remove(file); };
  const Case cases[] = {
      {"lock.mdb removed", [&](auto& store, auto&) { remove(store / "lock.mdb"); }, true},
      {"lock.mdb removed and made again",
       [&](auto& store, auto&) {
         remove(store / "lock.mdb");
         std::ofstream(store / "lock.mdb").put('\0');
       },
       true},
      {"data.mdb replaced",
       [&](auto& store, auto& other) {
         std::filesystem::rename(other / "data.mdb", store / "data.mdb");
       },
       true},
      {"both removed",
       [&](auto& store, auto&) {
         remove(store / "lock.mdb");
         remove(store / "data.mdb");
       },
       false},
      {"both replaced by another store's",
       [&](auto& store, auto& other) {
         std::filesystem::rename(other / "lock.mdb", store / "lock.mdb");
         std::filesystem::rename(other / "data.mdb", store / "data.mdb");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    const StoreAndOther dirs;
    const auto& [dir, store, other] = dirs;
    EnvHandle held = *open_environment(store, kSmall);
    (void)*open_environment(other, kSmall);  // made and closed
    c.make(store, other);

    auto opened = open_environment(store, kSmall);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->get() == held.get(), c.joins);
    // A later open finds the store the first one found.
    auto again = open_environment(store, kSmall);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->get(), opened->get());
  }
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

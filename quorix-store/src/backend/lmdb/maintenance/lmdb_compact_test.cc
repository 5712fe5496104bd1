#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/maintenance/lmdb_compact_copy.h"
#include "backend/lmdb/testing/lmdb_crash_test_support.h"
#include "backend/lmdb/testing/lmdb_process_test_support.h"
#include "backend/lmdb/testing/lmdb_write_test_support.h"

namespace quorix {
namespace {

using testing_support::child_exit_status;
using testing_support::DbDump;
using testing_support::dump_databases;
using testing_support::get_raw;
using testing_support::open_backend;
using testing_support::open_foreign_environment;
using testing_support::read_file;
using testing_support::run_in_killed_child;
using testing_support::TempDir;
using testing_support::this_process_locks;
using testing_support::write_claim_fixture;

constexpr uint64_t kKeptClaims = 20;

uint64_t data_size(const TempDir& dir) { return std::filesystem::file_size(dir.path() / "data.mdb"); }

// 2000 claims of the source "bulk" and kKeptClaims of "kept"; "bulk" is
// purged, so most pages of the data file are free.
void fill_and_purge(LmdbBackend& backend) {
  std::vector<Claim> claims;
  for (uint64_t i = 0; i < 2000 + kKeptClaims; ++i) {
    Claim claim = write_claim_fixture("c" + std::to_string(i));
    claim.subject.id = "gene:" + std::to_string(i);
    claim.provenance.source_id = i < 2000 ? "bulk" : "kept";
    claims.push_back(std::move(claim));
  }
  ASSERT_EQ(backend.insert_claims_batch(std::move(claims)), 2000 + kKeptClaims);
  ASSERT_EQ(backend.purge_source("bulk").value(), 2000u);
}

// A purged store: its answers, and the size of its data file, before any
// compaction.
struct PurgedStore {
  TempDir dir;
  DbDump answers;
  uint64_t size = 0;

  PurgedStore() {
    LmdbBackend backend = open_backend(dir);
    fill_and_purge(backend);
    answers = dump_databases(backend);
    size = data_size(dir);
  }
};

TEST(Compact, ShrinksThePurgedFileAndKeepsEveryEntry) {
  PurgedStore store;
  LmdbBackend backend = open_backend(store.dir);
  EXPECT_EQ(backend.compact().value(), true);
  EXPECT_LT(data_size(store.dir), store.size * 3 / 4);
  EXPECT_EQ(dump_databases(backend), store.answers);
  EXPECT_FALSE(std::filesystem::exists(store.dir.path() / "compact_tmp"));

  // Nothing left to free: the copy is discarded and the file stays.
  const uint64_t compacted = data_size(store.dir);
  EXPECT_EQ(backend.compact().value(), false);
  EXPECT_EQ(data_size(store.dir), compacted);
  EXPECT_FALSE(std::filesystem::exists(store.dir.path() / "compact_tmp"));

  // The reopened environment takes writes, and they last.
  ASSERT_TRUE(backend.insert_claim(write_claim_fixture("after")));
  backend = open_backend(store.dir);
  EXPECT_EQ(backend.count_claims(), kKeptClaims + 1);
  EXPECT_TRUE(backend.get_claim("after"));
}

TEST(Compact, RefusesClosedAndReadOnlyStores) {
  TempDir dir;
  {
    LmdbBackend backend = open_backend(dir);
    (void)backend.close_env();
    EXPECT_THROW((void)backend.compact(), ClosedEnvironmentFault);
  }
  auto read_only = LmdbBackend::open_read_only(dir.path().string());
  ASSERT_TRUE(read_only);
  auto refused = read_only->compact();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), StoreError::read_only());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "compact_tmp"));
}

TEST(Compact, RefusesWhileAnotherStoreSharesTheEnvironment) {
  PurgedStore store;
  LmdbBackend backend = open_backend(store.dir);
  {
    LmdbBackend other = open_backend(store.dir);
    auto refused = backend.compact();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().detail, kDatabaseInUseText);
    EXPECT_EQ(data_size(store.dir), store.size);
    EXPECT_EQ(dump_databases(other), store.answers);
  }
  EXPECT_EQ(dump_databases(backend), store.answers);
  EXPECT_EQ(backend.compact().value(), true);
}

// A compaction works on the directory the store was opened in. Renamed
// away, with another store made at its old path while the compaction holds
// it: an open of the new name waits its turn (refused as closing), the old
// path opens the other store, and the compaction leaves both as they were.
TEST(Compact, FollowsTheStoreItOpenedNotItsOldPath) {
  TempDir dir;
  const auto store = dir.path() / "store", moved = dir.path() / "moved";
  LmdbTuning tuning;
  std::optional<StoreResult<LmdbBackend>> through_new_name, at_old_path;
  tuning.compact_step_hook = [&](CompactStep step) {
    if (step != CompactStep::Locked) return;
    through_new_name = LmdbBackend::open(moved.string());
    at_old_path = LmdbBackend::open(store.string());
    ASSERT_TRUE(*at_old_path) << (*at_old_path).error().message();
    ASSERT_TRUE((*at_old_path)->insert_claim(write_claim_fixture("theirs")));
  };
  {
    auto opened = LmdbBackend::open(store.string(), tuning);
    ASSERT_TRUE(opened);
    LmdbBackend& backend = *opened;
    fill_and_purge(backend);
    const DbDump answers = dump_databases(backend);
    std::filesystem::rename(store, moved);

    EXPECT_EQ(backend.compact().value(), true);
    ASSERT_TRUE(through_new_name && !*through_new_name);
    EXPECT_EQ((*through_new_name).error().detail,
              "open LMDB environment: " + std::string(lmdb::kClosingPhaseText));
    EXPECT_EQ(dump_databases(backend), answers);
    EXPECT_FALSE(backend.get_claim("theirs"));
    ASSERT_TRUE(backend.insert_claim(write_claim_fixture("after")));
    ASSERT_TRUE(at_old_path && *at_old_path);
    EXPECT_EQ((*at_old_path)->count_claims(), 1u);
  }
  at_old_path.reset();

  auto reopened = LmdbBackend::open(moved.string());
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(reopened->get_claim("after"));
  EXPECT_EQ(reopened->count_claims(), kKeptClaims + 1);
}

// A store whose directory was deleted, whose data file was replaced or whose
// lock file was removed is no longer there to compact: refused before
// anything closes, with what is missing, the store answering as before and
// nothing made anywhere.
TEST(Compact, RefusesAStoreNoLongerInItsDirectory) {
  const std::string files_gone =
      "compact open: the store's files are no longer in its directory (deleted or replaced)";
  struct Case {
    const char* change;
    std::function<void(const std::filesystem::path& dir, const std::filesystem::path& store)> make;
    std::string refusal;
  };
  const Case cases[] = {
      {"deleted", [](auto&, auto& store) { std::filesystem::remove_all(store); }, files_gone},
      {"data.mdb replaced",
       [](auto& dir, auto& store) {
         std::filesystem::copy_file(store / "data.mdb", dir / "copy.mdb");
         std::filesystem::rename(dir / "copy.mdb", store / "data.mdb");
       },
       files_gone},
      {"lock.mdb removed", [](auto&, auto& store) { std::filesystem::remove(store / "lock.mdb"); },
       "compact open: the store's lock.mdb is no longer in its directory (removed)"},
      {"lock.mdb made anew",
       [](auto&, auto& store) {
         std::filesystem::remove(store / "lock.mdb");
         std::ofstream(store / "lock.mdb").put('\0');
       },
       std::string(kDatabaseInUseText)},
      {"data.mdb moved and linked",
       [](auto& dir, auto& store) {
         std::filesystem::rename(store / "data.mdb", dir / "moved.mdb");
         std::filesystem::create_symlink(dir / "moved.mdb", store / "data.mdb");
       },
       "compact open: data.mdb is a symbolic link; compaction works only on files of the "
       "store's own directory"},
      {"lock.mdb moved and linked",
       [](auto& dir, auto& store) {
         std::filesystem::rename(store / "lock.mdb", dir / "moved.mdb");
         std::filesystem::create_symlink(dir / "moved.mdb", store / "lock.mdb");
       },
       "compact open: lock.mdb is a symbolic link; compaction works only on files of the "
       "store's own directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    TempDir dir;
    const auto store = dir.path() / "store";
    auto opened = LmdbBackend::open(store.string());
    ASSERT_TRUE(opened);
    fill_and_purge(*opened);
    const DbDump answers = dump_databases(*opened);
    c.make(dir.path(), store);
    auto refused = opened->compact();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().detail, c.refusal);
    EXPECT_EQ(dump_databases(*opened), answers);
    EXPECT_TRUE(opened->insert_claim(write_claim_fixture("after")));
    // Nothing made: not the deleted directory, not a copy beside the files.
    EXPECT_EQ(std::filesystem::exists(store), c.change != std::string_view("deleted"));
    EXPECT_FALSE(std::filesystem::exists(store / "compact_tmp"));
  }
}

// Other names given to the files of an open store (a hard-linked copy)
// keep new opens out, not the store's own compaction: it compacts, is open
// again after it, still locking its lock.mdb, and the copy keeps the old
// file whole.
TEST(Compact, AStoreWhoseFilesWereLinkedWhileOpenCompactsAndStaysOpen) {
  PurgedStore store;
  LmdbBackend backend = open_backend(store.dir);
  const std::filesystem::path copy = store.dir.sub("copy");
  std::filesystem::create_directory(copy);
  for (const char* name : {"lock.mdb", "data.mdb"}) {
    std::filesystem::create_hard_link(store.dir.path() / name, copy / name);
  }
  const std::string old_file = read_file(copy / "data.mdb");
  EXPECT_EQ(backend.compact().value(), true);
  EXPECT_TRUE(backend.insert_claim(write_claim_fixture("after")));
  EXPECT_TRUE(this_process_locks(store.dir.path() / "lock.mdb"));
  EXPECT_LT(data_size(store.dir), store.size);
  EXPECT_EQ(read_file(copy / "data.mdb"), old_file);
}

// While a compaction holds the store closed, the data file in its directory,
// the old one and then the compacted copy, is still the store's: a
// directory linking to it is refused at every step.
TEST(Compact, ADirectoryLinkingToTheDataFileIsRefusedThroughoutACompaction) {
  PurgedStore store;
  TempDir linked;
  std::filesystem::create_symlink(store.dir.path() / "data.mdb", linked.path() / "data.mdb");
  LmdbTuning tuning;
  std::vector<std::string> opens;
  tuning.compact_step_hook = [&](CompactStep) {
    auto opened = LmdbBackend::open(linked.path().string());
    opens.push_back(opened ? "opened" : opened.error().detail);
  };
  auto backend = LmdbBackend::open(store.dir.path().string(), tuning);
  ASSERT_TRUE(backend);
  EXPECT_EQ(backend->compact().value(), true);
  const std::string refused =
      "open LMDB environment: data.mdb is a symbolic link (to " +
      (store.dir.path() / "data.mdb").string() + ") to a file of the store this process has "
      "open in " + store.dir.path().string() + "; " + std::string(lmdb::kOneNameText) +
      ": open the store through " + store.dir.path().string();
  EXPECT_EQ(opens, std::vector<std::string>(3, refused));
  EXPECT_FALSE(std::filesystem::exists(linked.path() / "lock.mdb"));
}

TEST(Compact, RefusesWhileAnotherProcessHasTheStoreOpen) {
  PurgedStore store;
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    MDB_env* env = open_foreign_environment(store.dir.path());
    char byte = 0;
    if (!env || write(ready[1], &byte, 1) != 1) _exit(1);
    _exit(read(done[0], &byte, 1) == 1 ? 0 : 1);  // holds the store until told
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);

  LmdbBackend backend = open_backend(store.dir);
  auto refused = backend.compact();
  ASSERT_EQ(write(done[1], &byte, 1), 1);
  ASSERT_EQ(child_exit_status(pid), 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail, kDatabaseInUseText);
  EXPECT_EQ(dump_databases(backend), store.answers);
  EXPECT_EQ(backend.compact().value(), true);
}

// A process that starts opening the store during a compaction waits for it
// and then shares the new file with the compacting store: what it writes,
// the store reads.
TEST(Compact, AnOpenerThatWaitedSharesTheNewFile) {
  PurgedStore store;
  LmdbTuning tuning;
  pid_t pid = -1;
  tuning.compact_step_hook = [&](CompactStep step) {
    if (step != CompactStep::CopyWritten) return;
    pid = fork();
    if (pid == 0) {
      MDB_env* env = open_foreign_environment(store.dir.path());  // waits for the lock
      MDB_txn* txn = nullptr;
      MDB_dbi meta_blobs = 0;
      MDB_val key{5, const_cast<char*>("child")}, value{4, const_cast<char*>("here")};
      const bool written = env && mdb_txn_begin(env, nullptr, 0, &txn) == 0 &&
                           mdb_dbi_open(txn, "meta_blobs", 0, &meta_blobs) == 0 &&
                           mdb_put(txn, meta_blobs, &key, &value, 0) == 0 && mdb_txn_commit(txn) == 0;
      _exit(written ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // lets the child reach the lock
  };
  LmdbBackend backend = open_backend(store.dir, tuning);
  EXPECT_EQ(backend.compact().value(), true);
  ASSERT_NE(pid, -1);
  ASSERT_EQ(child_exit_status(pid), 0);
  EXPECT_EQ(get_raw(*backend.env, backend.dbs.meta_blobs, "child"), "here");
  EXPECT_EQ(dump_databases(backend), store.answers);
}

// "compact_tmp" is this store's own scratch directory: a link standing in
// its place (here to another store's directory) is refused, and compaction
// touches nothing behind it.
TEST(Compact, ACompactTmpLinkLeadsNowhere) {
  PurgedStore store;
  TempDir other;
  {
    LmdbBackend theirs = open_backend(other);
    ASSERT_TRUE(theirs.insert_claim(write_claim_fixture("theirs")));
  }
  const std::filesystem::path link = store.dir.path() / "compact_tmp";
  std::filesystem::create_directory_symlink(other.path(), link);

  LmdbBackend backend = open_backend(store.dir);
  auto refused = backend.compact();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail,
            "create compact dir: \"compact_tmp\" is a link or not a directory; compaction leaves "
            "it alone, remove it to compact");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(data_size(store.dir), store.size);
  EXPECT_EQ(dump_databases(backend), store.answers);
  ASSERT_TRUE(std::filesystem::exists(other.path() / "data.mdb"));
  EXPECT_TRUE(open_backend(other).get_claim("theirs"));
}

// True once process `pid` has `path` open; false when it ended first.
bool wait_until_open_by(pid_t pid, const std::filesystem::path& path) {
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  siginfo_t ended{};
  while (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         ended.si_pid == 0) {
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator(fds, ec)) {
      if (std::filesystem::read_symlink(fd.path(), ec) == path) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

constexpr int kReaderOpened = 0;
constexpr int kReaderRefusedAsInvalid = 1;

// Opens the store read-only with LMDB's lock, as an outside reader does,
// and leaves with kReaderOpened, kReaderRefusedAsInvalid or 2 (another
// failure).
[[noreturn]] void exit_with_read_only_open(const std::filesystem::path& dir) {
  MDB_env* env = nullptr;
  int rc = mdb_env_create(&env);
  if (rc == 0) rc = mdb_env_set_maxdbs(env, kMaxDbs);
  if (rc == 0) rc = mdb_env_open(env, dir.c_str(), MDB_RDONLY, 0600);
  _exit(rc == 0 ? kReaderOpened : rc == MDB_INVALID ? kReaderRefusedAsInvalid : 2);
}

// A child that runs exit_with_read_only_open on `dir`. It first lets go of
// every file inherited from this process (an outside reader holds none of
// them, and this process may hold "data.mdb"), so once started, any
// "data.mdb" it has open is its own.
pid_t start_outside_reader(const std::filesystem::path& dir) {
  int started[2];
  if (pipe(started) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close_range(3, static_cast<unsigned>(started[1]) - 1, 0);
    close_range(static_cast<unsigned>(started[1]) + 1, ~0U, 0);
    const char byte = 0;
    if (write(started[1], &byte, 1) != 1) _exit(2);
    close(started[1]);
    exit_with_read_only_open(dir);
  }
  close(started[1]);
  char byte = 0;
  if (pid != -1 && read(started[0], &byte, 1) != 1) ADD_FAILURE() << "the reader did not start";
  close(started[0]);
  return pid;
}

// A reader outside this module that opens the store with LMDB's own lock
// during a compaction opens the old data file, then waits for the lock.
// Its meta pages are overwritten before the lock is handed on, so the
// reader is refused (MDB_INVALID) instead of reading the old file against
// the new lock region; the compacted store and later readers are unharmed.
TEST(Compact, AReaderHoldingTheOldFileIsRefused) {
  PurgedStore store;
  const std::filesystem::path data_path = store.dir.path() / "data.mdb";
  LmdbTuning tuning;
  pid_t pid = -1;
  bool reader_holds_old_file = false;
  tuning.compact_step_hook = [&](CompactStep step) {
    if (step != CompactStep::CopyWritten) return;
    pid = start_outside_reader(store.dir.path());
    reader_holds_old_file = wait_until_open_by(pid, data_path);
  };
  LmdbBackend backend = open_backend(store.dir, tuning);
  EXPECT_EQ(backend.compact().value(), true);
  ASSERT_NE(pid, -1);
  EXPECT_TRUE(reader_holds_old_file);
  EXPECT_EQ(child_exit_status(pid), kReaderRefusedAsInvalid);
  EXPECT_EQ(dump_databases(backend), store.answers);

  const pid_t later = start_outside_reader(store.dir.path());
  ASSERT_NE(later, -1);
  EXPECT_EQ(child_exit_status(later), kReaderOpened);
}

// A compaction killed at each step leaves a store that opens with every
// answer it had; the next compaction clears what the killed one left.
class CompactKilled : public testing::TestWithParam<CompactStep> {};

TEST_P(CompactKilled, LeavesTheOldFileOrTheNewOne) {
  PurgedStore store;
  const CompactStep crash_point = GetParam();
  run_in_killed_child([&] {
    LmdbTuning tuning;
    tuning.compact_step_hook = [crash_point](CompactStep step) {
      if (step == crash_point) raise(SIGKILL);
    };
    auto backend = LmdbBackend::open(store.dir.path().string(), tuning);
    if (backend) (void)backend->compact();
    return false;  // the hook did not kill the child
  });

  const bool swapped = crash_point == CompactStep::Swapped;
  EXPECT_EQ(data_size(store.dir) < store.size, swapped);
  LmdbBackend backend = open_backend(store.dir);
  EXPECT_EQ(dump_databases(backend), store.answers);
  EXPECT_EQ(backend.compact().value(), !swapped);
  EXPECT_FALSE(std::filesystem::exists(store.dir.path() / "compact_tmp"));
  EXPECT_EQ(dump_databases(backend), store.answers);
}

INSTANTIATE_TEST_SUITE_P(EachStep, CompactKilled,
                         testing::Values(CompactStep::Locked, CompactStep::CopyWritten,
                                         CompactStep::Swapped));

}  // namespace
}  // namespace quorix

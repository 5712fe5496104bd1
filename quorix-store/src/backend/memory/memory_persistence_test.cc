/*
 * Tests MemoryBackend's checkpoint, close and destructor against files in a temporary directory.
 * persistent_backend builds a back end by hand with a snapshot path, an exclusively locked lock
 * file and a log holding the frame of one inserted claim. lock_is_free checks the lock by taking
 * its own non-blocking exclusive flock, and snapshot_file_size predicts the snapshot's size as
 * header plus encoded record. The cases cover a written snapshot, an unreachable snapshot
 * directory and a back end moved before it is dropped.
 */
#include <gtest/gtest.h>
#include <sys/file.h>

#include <filesystem>
#include <memory>
#include <string>

#include "backend/memory/memory_backend.h"
#include "backend/memory/memory_test_support.h"
#include "backend/memory/persistence/memory_snapshot.h"
#include "io/temp_dir_test_support.h"

namespace quorix {
namespace {

using testing_support::test_claim;
using testing_support::TempDir;

// A back end holding one claim, a locked lock file and a log with one entry,
// snapshotting to `snapshot`.
std::unique_ptr<MemoryBackend> persistent_backend(const TempDir& dir,
                                                  const std::filesystem::path& snapshot) {
  auto backend = std::make_unique<MemoryBackend>();
  backend->snapshot_path = snapshot;
  // The lock file is opened without truncation so lock_is_free can reopen the same file later.
  auto lock = open_for_writing(dir.path() / "store.lock", /*truncate=*/false);
  EXPECT_TRUE(lock);
  // The lock is non-blocking, so it fails at once instead of waiting if the file is already
  // locked.
  EXPECT_EQ(::flock(lock->fd(), LOCK_EX | LOCK_NB), 0);
  backend->lock_file.emplace(std::move(*lock));
  auto wal = WriteAheadLog::create(dir.path() / "store.wal");
  EXPECT_TRUE(wal);
  backend->wal.emplace(std::move(*wal));
  // This insert is the log's only frame, so the log's entry count is 1 until a checkpoint
  // succeeds.
  EXPECT_TRUE(backend->insert_claim(test_claim("c1"), 0));  // logs its own frame
  return backend;
}

bool lock_is_free(const TempDir& dir) {
  auto probe = open_for_writing(dir.path() / "store.lock", /*truncate=*/false);
  // The probe opens its own descriptor, and flock locks conflict across separate opens even within
  // one process, so this fails while the back end holds the lock; the probe's own lock goes away
  // when it is closed on return.
  return probe && ::flock(probe->fd(), LOCK_EX | LOCK_NB) == 0;
}

uint64_t snapshot_file_size(const MemoryBackend& backend) {
  // A full snapshot file is its fixed header followed by the encoded record, so a size match shows
  // the whole state was written.
  return kSnapshotHeaderSize + encoded_record_size(snapshot_of(backend));
}

TEST(MemoryPersistence, WithoutTargetAndLockNothingIsWritten) {
  TempDir dir;
  {
    MemoryBackend backend;
    backend.snapshot_path = dir.path() / "store.snap";  // no lock: still inert
    EXPECT_TRUE(backend.checkpoint());
    EXPECT_TRUE(backend.close());
  }
  // The directory stays empty: neither the snapshot nor its temporary file was created.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(MemoryPersistence, CheckpointWritesSnapshotAndEmptiesLog) {
  TempDir dir;
  const auto snapshot = dir.path() / "store.snap";
  auto backend = persistent_backend(dir, snapshot);
  ASSERT_TRUE(backend->checkpoint());
  EXPECT_EQ(std::filesystem::file_size(snapshot), snapshot_file_size(*backend));
  // After reset the log file is only its header, and it holds no entries.
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "store.wal"), kWalHeaderSize);
  EXPECT_EQ(backend->wal->entry_count(), 0u);
  // A checkpoint keeps the lock; only close and the destructor release it.
  EXPECT_TRUE(backend->lock_file.has_value());
}

TEST(MemoryPersistence, CloseReleasesLockAndLogEvenWhenTheSnapshotFails) {
  const struct {
    const char* name;
    bool reachable;
    const char* error_prefix;  // empty: success
  } cases[] = {
      {"snapshot written", true, ""},
      {"snapshot fails", false, "ProvenanceError: failed to save database: IO error: "},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The unreachable case places the snapshot under a directory that does not exist, so the write
    // fails.
    const auto snapshot = c.reachable ? dir.path() / "store.snap" : dir.path() / "absent" / "s";
    auto backend = persistent_backend(dir, snapshot);
    auto closed = backend->close();
    // An empty prefix marks the case expected to succeed.
    if (*c.error_prefix == '\0') {
      EXPECT_TRUE(closed) << c.name;
      EXPECT_EQ(std::filesystem::file_size(snapshot), snapshot_file_size(*backend)) << c.name;
    } else {
      ASSERT_FALSE(closed) << c.name;
      EXPECT_TRUE(closed.error().message().starts_with(c.error_prefix)) << closed.error().message();
    }
    // Both cases release the lock and drop the log, while the claim stays readable in memory.
    EXPECT_FALSE(backend->lock_file.has_value()) << c.name;
    EXPECT_FALSE(backend->wal.has_value()) << c.name;
    EXPECT_TRUE(lock_is_free(dir)) << c.name;
    EXPECT_TRUE(backend->get_claim("c1").has_value()) << c.name;
    // After close the back end no longer holds a snapshot target, so a second close succeeds
    // without writing.
    EXPECT_TRUE(backend->close()) << c.name;  // nothing left to do
  }
}

TEST(MemoryPersistence, FailedCheckpointKeepsTheLog) {
  TempDir dir;
  auto backend = persistent_backend(dir, dir.path() / "absent" / "store.snap");
  auto done = backend->checkpoint();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().message().starts_with("ProvenanceError: checkpoint failed: IO error: "))
      << done.error().message();
  // The failed write left the log untouched, so its one frame is still there for replay.
  EXPECT_EQ(backend->wal->entry_count(), 1u);
  EXPECT_TRUE(backend->lock_file.has_value());
}

TEST(MemoryPersistence, DropCheckpointsAndReleasesButAMovedFromBackEndDoesNot) {
  TempDir dir;
  const auto snapshot = dir.path() / "store.snap";
  auto source = persistent_backend(dir, snapshot);
  // Moving transfers the lock and the log, so destroying the source finds no open lock, writes no
  // snapshot and leaves the lock held.
  auto moved = std::make_unique<MemoryBackend>(std::move(*source));
  source.reset();
  EXPECT_FALSE(std::filesystem::exists(snapshot));
  EXPECT_FALSE(lock_is_free(dir));

  // The size is computed before reset destroys the back end; its destructor then checkpoints,
  // truncates the log and frees the lock.
  const uint64_t expected_size = snapshot_file_size(*moved);
  moved.reset();
  EXPECT_EQ(std::filesystem::file_size(snapshot), expected_size);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "store.wal"), kWalHeaderSize);
  EXPECT_TRUE(lock_is_free(dir));
}

}  // namespace
}  // namespace quorix

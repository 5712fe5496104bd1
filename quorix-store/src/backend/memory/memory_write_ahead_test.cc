// The memory back end's writes with a write-ahead log attached: the frames
// each write path leaves, the automatic checkpoint, and what a failed log
// write does to the result, the state and the log lines.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "backend/memory/memory_backend.h"
#include "backend/memory/memory_test_support.h"
#include "backend/memory/persistence/memory_file_test_support.h"
#include "io/temp_dir_test_support.h"

namespace quorix {
namespace {

using testing_support::FileSizeLimit;
using testing_support::test_claim;
using testing_support::MemoryLogCapture;
using testing_support::read_file;
using testing_support::read_snapshot_file;
using testing_support::read_wal_file;
using testing_support::TempDir;
using testing_support::WalFile;
using Lines = std::vector<std::string>;

class MemoryWriteAhead : public ::testing::Test {
 protected:
  // Attaches a freshly created log at wal_path_, so every write in a test goes through it.
  void SetUp() override {
    auto wal = WriteAheadLog::create(wal_path_);
    ASSERT_TRUE(wal);
    backend_.wal.emplace(std::move(*wal));
  }

  // Makes the back end snapshot to `target` on checkpoints.
  void hold_snapshot_target(const std::filesystem::path& target) {
    backend_.snapshot_path = target;
    // Opens store.lock without truncating and takes an exclusive non-blocking flock, failing the
    // test if another holder has it. It then hands the open file to the back end alongside the
    // snapshot path.
    auto lock = open_for_writing(dir_.path() / "store.lock", /*truncate=*/false);
    ASSERT_TRUE(lock);
    ASSERT_EQ(::flock(lock->fd(), LOCK_EX | LOCK_NB), 0);
    backend_.lock_file.emplace(std::move(*lock));
  }

  WalFile log_file() const { return read_wal_file(read_file(wal_path_)); }
  uint64_t log_size() const { return std::filesystem::file_size(wal_path_); }

  TempDir dir_;
  std::filesystem::path wal_path_ = dir_.path() / "store.wal";
  MemoryBackend backend_;
};

// Only writes that change state leave frames: each duplicate insert and unknown-id status change
// is dropped without one, so five applied writes give five frames.
TEST_F(MemoryWriteAhead, EveryAppliedWriteLeavesItsFrame) {
  ASSERT_TRUE(backend_.insert_claim(test_claim("c1"), 0));
  EXPECT_EQ(backend_.wal->entry_count(), 1u);
  EXPECT_FALSE(backend_.insert_claim(test_claim("c1"), 0));  // known: no frame
  // Of c2, c1, c3, c2 only the first c2 and c3 are new, so 2 are inserted and the log grows from 1
  // to 3 frames.
  EXPECT_EQ(backend_.insert_claims_batch({test_claim("c2"), test_claim("c1"),
                                          test_claim("c3"), test_claim("c2")},
                                         0),
            2u);
  EXPECT_EQ(backend_.wal->entry_count(), 3u);
  ASSERT_TRUE(*backend_.update_claim_status("c2", ClaimStatus::Tombstoned));
  EXPECT_FALSE(*backend_.update_claim_status("never", ClaimStatus::Archived));
  EXPECT_EQ(backend_.wal->entry_count(), 4u);
  EXPECT_EQ(backend_.update_claim_status_batch(
                {{"c3", ClaimStatus::Archived}, {"never", ClaimStatus::Archived}}),
            1u);
  EXPECT_EQ(backend_.wal->entry_count(), 5u);

  const WalFile wal = log_file();
  EXPECT_EQ(wal.fault, "");
  ASSERT_EQ(wal.entries.size(), 5u);
  // The three insert frames carry exactly the claims the claim log stored, in insertion order.
  for (size_t i = 0; i < 3; ++i) {
    const Claim& logged = std::get<WalInsert>(wal.entries[i]).claim;
    EXPECT_EQ(logged, *backend_.claim_log.get(logged.claim_id)) << i;
  }
  EXPECT_EQ(std::get<WalInsert>(wal.entries[2]).claim.claim_id, "c3");
  const auto& retraction = std::get<WalStatusUpdate>(wal.entries[3]);
  EXPECT_EQ(retraction.claim_id, "c2");
  EXPECT_EQ(retraction.status, ClaimStatus::Tombstoned);
  const auto& archived = std::get<WalStatusUpdate>(wal.entries[4]);
  EXPECT_EQ(archived.claim_id, "c3");
  EXPECT_EQ(archived.status, ClaimStatus::Archived);
}

// With threshold 3, the insert (1 frame) and the status change (2 frames) stay below it; the batch
// insert's third frame reaches it and checkpoints.
TEST_F(MemoryWriteAhead, ReachingTheThresholdCheckpointsAndEmptiesTheLog) {
  const auto target = dir_.path() / "store.snap";
  hold_snapshot_target(target);
  ASSERT_TRUE(backend_.insert_claim(test_claim("c1"), 3));
  EXPECT_FALSE(std::filesystem::exists(target));
  ASSERT_TRUE(*backend_.update_claim_status("c1", ClaimStatus::Disputed));  // no checkpoint
  EXPECT_FALSE(std::filesystem::exists(target));
  ASSERT_EQ(backend_.insert_claims_batch({test_claim("c2")}, 3), 1u);

  EXPECT_EQ(backend_.wal->entry_count(), 0u);
  // After the checkpoint the file is cut back to just its header.
  EXPECT_EQ(log_size(), kWalHeaderSize);
  auto snapshot = read_snapshot_file(read_file(target));
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  // The snapshot holds the claim log's entries and the Disputed override set before the
  // checkpoint.
  EXPECT_EQ(snapshot->entries, backend_.claim_log.entries());
  EXPECT_EQ(snapshot->status_overrides,
            (std::unordered_map<std::string, uint8_t>{
                {"c1", static_cast<uint8_t>(ClaimStatus::Disputed)}}));

  // Counting starts again from the emptied log; no threshold, no checkpoint.
  ASSERT_TRUE(backend_.insert_claim(test_claim("c3"), 3));
  // A threshold of 0 never checkpoints, so the count keeps growing to 2 although the earlier
  // insert used 3.
  ASSERT_TRUE(backend_.insert_claim(test_claim("c4"), 0));
  EXPECT_EQ(backend_.wal->entry_count(), 2u);
}

// The snapshot directory is missing, so writing the snapshot's temporary file fails with an Io
// error on each checkpoint try.
TEST_F(MemoryWriteAhead, FailedAutoCheckpointIsLoggedAndTheClaimStays) {
  hold_snapshot_target(dir_.path() / "absent" / "store.snap");
  MemoryLogCapture log;
  // Threshold 1 makes this first frame trigger a checkpoint; the insert still succeeds and only a
  // warning is logged.
  ASSERT_TRUE(backend_.insert_claim(test_claim("c1"), 1));
  ASSERT_EQ(backend_.insert_claims_batch({test_claim("c2")}, 1), 1u);
  EXPECT_TRUE(backend_.claim_log.contains("c1"));
  EXPECT_EQ(backend_.wal->entry_count(), 2u);  // the log is kept for the next try
  const Lines& lines = MemoryLogCapture::lines();
  ASSERT_EQ(lines.size(), 2u);
  // The warning wraps the checkpoint error and, inside it, the PersistError message that starts
  // with "IO error: ".
  EXPECT_TRUE(lines[0].starts_with(
      "warn: Auto-checkpoint failed: ProvenanceError: checkpoint failed: IO error: "))
      << lines[0];
  EXPECT_TRUE(lines[1].starts_with("warn: Auto-checkpoint failed after batch: ")) << lines[1];
}

// A full disk refuses every frame: nothing is applied, the failures are
// logged (and returned by the single status change), and the log is left
// as it was, so the next good write's frame reads back after the old ones.
TEST_F(MemoryWriteAhead, FailedLogWriteAppliesNothingAndTheNextFrameReadsBack) {
  ASSERT_TRUE(backend_.insert_claim(test_claim("c1"), 0));
  const uint64_t good_size = log_size();
  MemoryLogCapture log;
  // Each result starts at the opposite of what a failure returns, so a call that left it unset
  // would fail the expectations below.
  bool inserted = true;
  uint64_t batch_inserted = 1, batch_updated = 1;
  StoreResult<bool> updated = true;
  {
    // 10 bytes past the current size is less than a frame, so each append is refused; the scope
    // ends the limit before the checks and the next insert.
    FileSizeLimit limit(good_size + 10);  // every frame is cut short
    inserted = backend_.insert_claim(test_claim("c2"), 0);
    batch_inserted = backend_.insert_claims_batch({test_claim("c3")}, 0);
    updated = backend_.update_claim_status("c1", ClaimStatus::Tombstoned);
    batch_updated = backend_.update_claim_status_batch({{"c1", ClaimStatus::Archived}});
  }
  EXPECT_FALSE(inserted);
  EXPECT_EQ(batch_inserted, 0u);
  ASSERT_FALSE(updated);
  // Only the single status change returns its error; the other three paths report failure through
  // their false or zero results and the log lines.
  EXPECT_EQ(updated.error().message(), "ProvenanceError: WAL write failed: File too large");
  EXPECT_EQ(batch_updated, 0u);
  EXPECT_EQ(MemoryLogCapture::lines(),
            (Lines{"error: WAL write failed for claim c2: File too large",
                   "error: WAL write failed for claim c3: File too large",
                   "error: WAL write failed for status update c1: File too large",
                   "error: WAL write failed for batch status update c1: File too large"}));
  EXPECT_FALSE(backend_.claim_log.contains("c2"));
  EXPECT_FALSE(backend_.claim_log.contains("c3"));
  // The failed writes changed no state: neither claim is stored, no override is set, and c1's
  // content count stays at 1.
  EXPECT_FALSE(backend_.corroboration_counts.contains("content:c2"));
  EXPECT_TRUE(backend_.status_overrides.empty());
  EXPECT_EQ(backend_.corroboration_counts.at("content:c1"), 1u);
  // The log file keeps its size and frame count from before the failures, so no partial frame is
  // left behind.
  EXPECT_EQ(log_size(), good_size);
  EXPECT_EQ(backend_.wal->entry_count(), 1u);

  // Once the limit is lifted, the next insert appends a frame that reads back cleanly as the
  // second entry.
  ASSERT_TRUE(backend_.insert_claim(test_claim("c2"), 0));
  const WalFile wal = log_file();
  EXPECT_EQ(wal.fault, "");
  ASSERT_EQ(wal.entries.size(), 2u);
  EXPECT_EQ(std::get<WalInsert>(wal.entries[1]).claim, test_claim("c2"));
}

}  // namespace
}  // namespace quorix

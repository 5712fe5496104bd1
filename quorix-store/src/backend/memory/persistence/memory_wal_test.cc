/*
 * Checks the write-ahead log against its exact bytes on disk and against read_wal_file, which
 * decodes a log file into entries and the first fault it meets. Each MemoryWal test starts from a
 * newly created log in its own temporary directory. The failure tests hold a FileSizeLimit inside
 * a block so that only the write under test is cut short, then check the file, entry_count and
 * needs_reset.
 */
#include "backend/memory/persistence/memory_wal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backend/memory/persistence/memory_file_test_support.h"
#include "io/temp_dir_test_support.h"
#include "model/records/claim_test_support.h"

namespace quorix {
namespace {

using testing_support::crc_of;
using testing_support::FileSizeLimit;
using testing_support::le32;
using testing_support::test_claim;
using testing_support::read_file;
using testing_support::read_wal_file;
using testing_support::TempDir;
using testing_support::WalFile;

// The claim id of each entry, with "status:" before those of status updates.
std::vector<std::string> entry_ids(const WalFile& wal) {
  std::vector<std::string> ids;
  for (const WalEntry& entry : wal.entries) {
    if (const auto* insert = std::get_if<WalInsert>(&entry)) {
      ids.push_back(insert->claim.claim_id);
    } else {
      ids.push_back("status:" + std::get<WalStatusUpdate>(entry).claim_id);
    }
  }
  return ids;
}

// Eight magic bytes, version 1 and the reserved 0: the 16 bytes of kWalHeaderSize.
const std::string kHeader = std::string("VODAREVA") + le32(1) + le32(0);

class MemoryWal : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = WriteAheadLog::create(path_);
    ASSERT_TRUE(created);
    wal_.emplace(std::move(*created));
  }

  TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "store.wal";
  // Optional because the log has no public constructor; SetUp fills it from create.
  std::optional<WriteAheadLog> wal_;
};

TEST_F(MemoryWal, NewLogIsItsHeader) {
  EXPECT_EQ(read_file(path_), kHeader);
  EXPECT_EQ(wal_->entry_count(), 0u);
}

TEST_F(MemoryWal, StatusFrameBytes) {
  ASSERT_TRUE(wal_->append_status("c1", ClaimStatus::Tombstoned));
  // Variant index 1, eight bytes, the id and the status byte: 4 + 8 + 2 + 1 = 15, the value of the
  // length field below.
  const std::string entry = le32(1) + std::string("\x02\0\0\0\0\0\0\0", 8) + "c1" + "\x02";
  EXPECT_EQ(read_file(path_), kHeader + le32(15) + entry + le32(crc_of(entry)));
  EXPECT_EQ(wal_->entry_count(), 1u);
}

TEST_F(MemoryWal, EntriesDecodeBackInOrder) {
  const Claim claim = test_claim("c1");
  ASSERT_TRUE(wal_->append_insert(claim));
  ASSERT_TRUE(wal_->append(WalInsert{claim}));
  ASSERT_TRUE(wal_->append(WalStatusUpdate{"c1", ClaimStatus::Disputed}));
  ASSERT_TRUE(wal_->sync());
  EXPECT_EQ(wal_->entry_count(), 3u);

  const WalFile wal = read_wal_file(read_file(path_));
  EXPECT_EQ(wal.fault, "");
  ASSERT_EQ(wal.entries.size(), 3u);
  // append_insert and append(WalInsert) must decode to the same claim.
  for (int i : {0, 1}) EXPECT_EQ(std::get<WalInsert>(wal.entries[i]).claim, claim);
  const auto& status = std::get<WalStatusUpdate>(wal.entries[2]);
  EXPECT_EQ(status.claim_id, "c1");
  EXPECT_EQ(status.status, ClaimStatus::Disputed);
}

TEST_F(MemoryWal, ReadingStopsAtTheFirstDamagedFrame) {
  ASSERT_TRUE(wal_->append_status("c1", ClaimStatus::Archived));
  ASSERT_TRUE(wal_->append_insert(test_claim("c2")));
  ASSERT_TRUE(wal_->append_status("c3", ClaimStatus::Archived));
  const std::string file = read_file(path_);
  // 16 + 4 + 15 + 4 = 39: the first frame holds the same 15-byte status entry as in
  // StatusFrameBytes.
  const size_t second_frame = kHeader.size() + 4 + 15 + 4;

  std::string flipped = file;
  // Ten bytes in is past the length field, inside the entry, so only its checksum breaks.
  flipped[second_frame + 10] ^= 0x20;
  // Keeps the second frame's length field and three of its entry bytes.
  std::string torn = file.substr(0, second_frame + 7);
  std::string bad_header = file;
  // With the header damaged nothing is read, though every frame is intact.
  bad_header[0] = 'X';
  const struct {
    const char* name;
    const std::string& bytes;
    const char* fault;
    size_t readable;
  } cases[] = {
      {"intact", file, "", 3},
      {"flipped byte", flipped, "checksum mismatch", 1},
      {"torn frame", torn, "torn frame", 1},
      {"bad header", bad_header, "bad header", 0},
  };
  for (const auto& c : cases) {
    const WalFile wal = read_wal_file(c.bytes);
    EXPECT_EQ(wal.fault, c.fault) << c.name;
    EXPECT_EQ(wal.entries.size(), c.readable) << c.name;
  }
}

TEST_F(MemoryWal, ResetEmptiesToTheHeaderAndAppendsFollowIt) {
  ASSERT_TRUE(wal_->append_status("c1", ClaimStatus::Archived));
  ASSERT_TRUE(wal_->append_status("c2", ClaimStatus::Archived));
  ASSERT_TRUE(wal_->reset());
  EXPECT_EQ(read_file(path_), kHeader);
  EXPECT_EQ(wal_->entry_count(), 0u);

  ASSERT_TRUE(wal_->append_status("c3", ClaimStatus::Active));
  EXPECT_EQ(entry_ids(read_wal_file(read_file(path_))), std::vector<std::string>{"status:c3"});
}

// A frame cut short by a full disk is taken back out, so the frame written
// after it is the next one a reader meets.
TEST_F(MemoryWal, FailedAppendLeavesNoTornFrame) {
  ASSERT_TRUE(wal_->append_status("c1", ClaimStatus::Archived));
  // 39 bytes: the header and the one status frame.
  const uint64_t good_size = std::filesystem::file_size(path_);
  IoResult failed;
  {
    FileSizeLimit limit(good_size + 40);  // room for part of the claim frame
    failed = wal_->append_insert(test_claim("c2"));
  }
  ASSERT_FALSE(failed);
  // errno_error's text, the generic_category message for the error the write reported.
  EXPECT_EQ(failed.error().text, "File too large");
  // The partial frame was cut off again, and the cut succeeded, so no refusal follows.
  EXPECT_EQ(std::filesystem::file_size(path_), good_size);
  EXPECT_EQ(wal_->entry_count(), 1u);
  EXPECT_FALSE(wal_->needs_reset());

  ASSERT_TRUE(wal_->append_insert(test_claim("c3")));
  const WalFile wal = read_wal_file(read_file(path_));
  EXPECT_EQ(wal.fault, "");
  // c3 follows c1 directly: nothing of c2 is left between them.
  EXPECT_EQ(entry_ids(wal), (std::vector<std::string>{"status:c1", "c3"}));
  EXPECT_EQ(std::get<WalInsert>(wal.entries[1]).claim, test_claim("c3"));
}

// A reset that fails after emptying the file leaves no usable header, so
// the log takes no frame until a reset succeeds.
TEST_F(MemoryWal, ResetFailingPartWayRefusesAppendsUntilAResetSucceeds) {
  ASSERT_TRUE(wal_->append_status("c1", ClaimStatus::Archived));
  IoResult reset;
  {
    // Five bytes is less than the 16-byte header.
    FileSizeLimit limit(5);  // part of the header only
    reset = wal_->reset();
  }
  ASSERT_FALSE(reset);
  EXPECT_TRUE(wal_->needs_reset());
  // Only a completed reset zeroes the count.
  EXPECT_EQ(wal_->entry_count(), 1u);
  auto refused = wal_->append_status("c2", ClaimStatus::Archived);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "write-ahead log refuses appends until it is reset");
  // The five header bytes written before the limit stopped the write.
  EXPECT_EQ(read_file(path_), kHeader.substr(0, 5));

  // The limit is gone, so this reset writes the whole header.
  ASSERT_TRUE(wal_->reset());
  EXPECT_FALSE(wal_->needs_reset());
  ASSERT_TRUE(wal_->append_status("c3", ClaimStatus::Archived));
  EXPECT_EQ(entry_ids(read_wal_file(read_file(path_))), std::vector<std::string>{"status:c3"});
}

TEST(MemoryWalCreate, UnwritablePathIsAnIoError) {
  TempDir dir;
  // The directory absent is never made, so opening the file fails.
  auto created = WriteAheadLog::create(dir.path() / "absent" / "store.wal");
  ASSERT_FALSE(created);
  EXPECT_FALSE(created.error().text.empty());
}

}  // namespace
}  // namespace quorix

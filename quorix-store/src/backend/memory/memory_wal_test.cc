/*
 * Tests the write-ahead log file: a new log holds only its header, each append adds one frame, and
 * reset returns the file to the header. A frame is a 4-byte length, the entry bytes and a CRC-32
 * of the entry. read_frames walks those frames as a replay would and stops at the first torn or
 * corrupted frame. With it the tests check exact bytes, decoding order and damage detection.
 */
#include "backend/memory/memory_wal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backend/lmdb/lmdb_test_support.h"
#include "backend/memory/memory_test_support.h"

namespace quorix {
namespace {

using testing_support::crc_of;
using testing_support::le32;
using testing_support::memory_claim;
using testing_support::read_file;
using testing_support::TempDir;

// The expected header is the eight magic bytes, then version 1 and a zero reserved word, each word
// little-endian.
const std::string kHeader = std::string("VODAREVA") + le32(1) + le32(0);

// The entries of a log file's frames, as a replay would find them; `fault`
// names the first frame that is cut short or fails its checksum.
struct Frames {
  std::vector<std::string> entries;
  std::string fault;
};

Frames read_frames(std::string_view file) {
  Frames frames;
  // Frames start right after the header; the reader only tracks positions, while the entry bytes
  // are copied from `file` itself.
  RecordReader reader(file.substr(kWalHeaderSize));
  while (reader.remaining() > 0) {
    const uint32_t length = reader.u32();
    // A frame needs its length plus 4 checksum bytes after the length word; fewer means the file
    // ends inside the frame.
    if (!reader.ok() || reader.remaining() < uint64_t{length} + 4) {
      frames.fault = "torn frame";
      return frames;
    }
    std::string entry(file.substr(kWalHeaderSize + reader.position(), length));
    // Advances the reader past the entry bytes one by one, so the next u32 is the checksum.
    for (uint32_t i = 0; i < length; ++i) reader.u8();
    if (reader.u32() != crc_of(entry)) {
      frames.fault = "checksum mismatch";
      return frames;
    }
    frames.entries.push_back(std::move(entry));
  }
  return frames;
}

class MemoryWal : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creating on a fresh path must succeed before any test runs; the optional lets the log be
    // built only after that check.
    auto created = WriteAheadLog::create(path_);
    ASSERT_TRUE(created);
    wal_.emplace(std::move(*created));
  }

  TempDir dir_;
  // Declared after dir_ because members initialize in declaration order and this path is built
  // from dir_.
  std::filesystem::path path_ = dir_.path() / "store.wal";
  std::optional<WriteAheadLog> wal_;
};

TEST_F(MemoryWal, NewLogIsItsHeader) {
  EXPECT_EQ(read_file(path_), kHeader);
  EXPECT_EQ(wal_->entry_count(), 0u);
}

TEST_F(MemoryWal, StatusFrameBytes) {
  ASSERT_TRUE(wal_->append_status("c1", ClaimStatus::Tombstoned));
  // The entry is variant index 1, then the id text as eight length bytes and "c1", then one status
  // byte: 4 + 8 + 2 + 1 = 15, the length word that leads the frame.
  const std::string entry = le32(1) + std::string("\x02\0\0\0\0\0\0\0", 8) + "c1" + "\x02";
  EXPECT_EQ(read_file(path_), kHeader + le32(15) + entry + le32(crc_of(entry)));
  EXPECT_EQ(wal_->entry_count(), 1u);
}

TEST_F(MemoryWal, EntriesDecodeBackInOrder) {
  const Claim claim = memory_claim("c1");
  ASSERT_TRUE(wal_->append_insert(claim));
  // append_insert and append of a WalInsert must give identical frames, which the equality of the
  // first two entries checks.
  ASSERT_TRUE(wal_->append(WalInsert{claim}));
  ASSERT_TRUE(wal_->append(WalStatusUpdate{"c1", ClaimStatus::Disputed}));
  ASSERT_TRUE(wal_->sync());
  EXPECT_EQ(wal_->entry_count(), 3u);

  const Frames frames = read_frames(read_file(path_));
  EXPECT_EQ(frames.fault, "");
  ASSERT_EQ(frames.entries.size(), 3u);
  EXPECT_EQ(frames.entries[0], frames.entries[1]);
  RecordReader insert(frames.entries[0]);
  EXPECT_EQ(insert.u32(), 0u);
  // An insert entry is the 4-byte variant index 0 followed by the claim's own encoding; comparing
  // re-encodings checks every field.
  auto decoded = decode_claim(std::string_view(frames.entries[0]).substr(4));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(encode_claim(*decoded), encode_claim(claim));
  RecordReader status(frames.entries[2]);
  EXPECT_EQ(status.u32(), 1u);
  EXPECT_EQ(status.text(), "c1");
  EXPECT_EQ(status.u8(), static_cast<uint8_t>(ClaimStatus::Disputed));
  EXPECT_EQ(status.remaining(), 0u);
}

TEST_F(MemoryWal, DamagedTailIsDetected) {
  ASSERT_TRUE(wal_->append_status("c1", ClaimStatus::Archived));
  ASSERT_TRUE(wal_->append_insert(memory_claim("c2")));
  const std::string file = read_file(path_);
  // The first frame spans a 4-byte length, the 15-byte status entry and a 4-byte checksum, so this
  // is where the second frame begins.
  const size_t second_frame = kHeader.size() + 4 + 15 + 4;

  std::string flipped = file;
  // Offset 10 lies inside the second entry, past its 4-byte length, so the length still fits and
  // only the checksum disagrees.
  flipped[second_frame + 10] ^= 0x20;
  // Dropping the last 3 bytes cuts into the second frame's checksum, so fewer than length + 4
  // bytes remain.
  std::string torn = file.substr(0, file.size() - 3);
  const struct {
    const char* name;
    const std::string& bytes;
    const char* fault;
  } cases[] = {{"flipped byte", flipped, "checksum mismatch"}, {"torn frame", torn, "torn frame"}};
  for (const auto& c : cases) {
    const Frames frames = read_frames(c.bytes);
    EXPECT_EQ(frames.fault, c.fault) << c.name;
    // Either fault still leaves the intact first frame readable.
    EXPECT_EQ(frames.entries.size(), 1u) << c.name;
  }
}

TEST_F(MemoryWal, ResetEmptiesToTheHeaderAndAppendsFollowIt) {
  ASSERT_TRUE(wal_->append_status("c1", ClaimStatus::Archived));
  ASSERT_TRUE(wal_->append_status("c2", ClaimStatus::Archived));
  // Reset must bring both the file and the entry count back to those of a fresh log.
  ASSERT_TRUE(wal_->reset());
  EXPECT_EQ(read_file(path_), kHeader);
  EXPECT_EQ(wal_->entry_count(), 0u);

  ASSERT_TRUE(wal_->append_status("c3", ClaimStatus::Active));
  const Frames frames = read_frames(read_file(path_));
  ASSERT_EQ(frames.entries.size(), 1u);
  RecordReader status(frames.entries[0]);
  status.u32();
  EXPECT_EQ(status.text(), "c3");
}

// The parent directory does not exist, so creation fails with an I/O error that carries its text.
TEST(MemoryWalCreate, UnwritablePathIsAnIoError) {
  TempDir dir;
  auto created = WriteAheadLog::create(dir.path() / "absent" / "store.wal");
  ASSERT_FALSE(created);
  EXPECT_FALSE(created.error().text.empty());
}

}  // namespace
}  // namespace quorix

#include "backend/memory/memory_snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "backend/lmdb/lmdb_test_support.h"
#include "backend/memory/memory_test_support.h"

namespace quorix {
namespace {

using testing_support::crc_of;
using testing_support::le32;
using testing_support::memory_claim;
using testing_support::read_file;
using testing_support::TempDir;

TEST(MemorySnapshot, EmptyBackendFileIsHeaderAnd145BytePayload) {
  TempDir dir;
  MemoryBackend backend;
  const auto target = dir.path() / "store.snap";
  ASSERT_TRUE(write_snapshot(target, snapshot_of(backend)));

  // Group 1: six empty containers, ts_sorted 1, two more; groups 2 to 5:
  // ten empty containers.
  std::string payload(48, '\0');
  payload += '\x01';
  payload += std::string(16 + 80, '\0');
  ASSERT_EQ(payload.size(), 145u);
  const std::string expected = std::string("TROMBEL\0", 8) + le32(2) + le32(0) + le32(145) +
                               le32(0) + le32(crc_of(payload)) + le32(0) + payload;
  EXPECT_EQ(read_file(target), expected);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "store.quorix.tmp"));
}

TEST(MemorySnapshot, PayloadHoldsClaimsAndStatusBytesUnderItsChecksum) {
  TempDir dir;
  MemoryBackend backend;
  const Claim claim = memory_claim("c1");
  ASSERT_TRUE(backend.insert_claim(claim, 0));
  ASSERT_TRUE(backend.update_claim_status("c1", ClaimStatus::Disputed));
  backend.entity_index.upsert_entity("a", "gene", "Gene A", std::nullopt, 5);
  const auto target = dir.path() / "store.snap";
  ASSERT_TRUE(write_snapshot(target, snapshot_of(backend)));

  const std::string file = read_file(target);
  ASSERT_GE(file.size(), kSnapshotHeaderSize);
  const std::string payload = file.substr(kSnapshotHeaderSize);
  RecordReader header(std::string_view(file).substr(8, 24));
  EXPECT_EQ(header.u32(), 2u);
  EXPECT_EQ(header.u32(), 0u);
  EXPECT_EQ(header.u64(), payload.size());
  EXPECT_EQ(header.u32(), crc_of(payload));
  EXPECT_EQ(payload.size(), encoded_record_size(snapshot_of(backend)));

  // The claim list opens the payload; the status map closes it.
  RecordReader entries(payload);
  EXPECT_EQ(entries.u64(), 1u);
  const std::string claim_bytes = encode_claim(claim);
  EXPECT_EQ(payload.substr(8, claim_bytes.size()), claim_bytes);
  const std::string status_map = std::string("\x01\0\0\0\0\0\0\0", 8) +
                                 std::string("\x02\0\0\0\0\0\0\0", 8) + "c1" + "\x06";
  EXPECT_TRUE(payload.ends_with(status_map));

  // Any damaged payload byte no longer matches the stored checksum.
  std::string damaged = payload;
  damaged[8] ^= 0x01;
  EXPECT_NE(crc_of(damaged), crc_of(payload));
}

TEST(MemorySnapshot, TemporaryNameReplacesOrAddsTheExtension) {
  const struct {
    const char* target;
    const char* tmp;
  } cases[] = {
      {"dir/store.snap", "dir/store.quorix.tmp"},
      {"dir/store", "dir/store.quorix.tmp"},
      {"a.b.c", "a.b.quorix.tmp"},
      {".hidden", ".hidden.quorix.tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(snapshot_tmp_path(c.target), c.tmp) << c.target;
}

TEST(MemorySnapshot, ReplacesAnExistingTargetWhole) {
  TempDir dir;
  const auto target = dir.path() / "store";
  std::ofstream(target) << std::string(4096, 'x');
  MemoryBackend backend;
  ASSERT_TRUE(write_snapshot(target, snapshot_of(backend)));
  EXPECT_EQ(std::filesystem::file_size(target), kSnapshotHeaderSize + 145);
}

TEST(MemorySnapshot, MissingDirectoryIsAnIoErrorAndWritesNothing) {
  TempDir dir;
  MemoryBackend backend;
  const auto target = dir.path() / "absent" / "store.snap";
  auto written = write_snapshot(target, snapshot_of(backend));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, PersistError::Kind::Io);
  EXPECT_TRUE(written.error().message().starts_with("IO error: ")) << written.error().message();
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(MemorySnapshot, PersistErrorTexts) {
  using Kind = PersistError::Kind;
  const struct {
    PersistError error;
    const char* text;
  } cases[] = {
      {{Kind::Io, "disk full", 0, 0, 0}, "IO error: disk full"},
      {{Kind::InvalidMagic, "", 0, 0, 0}, "not an Quorix database file (invalid magic)"},
      {{Kind::UnsupportedVersion, "", 7, 0, 0}, "unsupported file version: 7"},
      {{Kind::ChecksumMismatch, "", 0, 0xabcd, 0},
       "checksum mismatch: expected 0x0000abcd, got 0x00000000"},
      {{Kind::Deserialization, "short read", 0, 0, 0}, "deserialization error: short read"},
      {{Kind::Locked, "", 0, 0, 0}, "database is locked by another process"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

}  // namespace
}  // namespace quorix

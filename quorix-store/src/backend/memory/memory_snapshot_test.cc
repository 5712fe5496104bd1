/*
 * Tests the snapshot file that write_snapshot produces from snapshot_of. The file is a fixed
 * header (magic, version, payload length and checksum) followed by a payload that encodes each
 * field of the back end's state in turn. The tests check exact bytes for an empty back end, where
 * the claims and status map sit in the payload, a field-by-field read-back after populate, refusal
 * of damaged files, naming of the temporary file, replacement of an old target, a missing
 * directory, and the text of each PersistError.
 */
#include "backend/memory/persistence/memory_snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "backend/memory/memory_backend.h"
#include "backend/memory/memory_test_support.h"
#include "backend/memory/persistence/memory_file_test_support.h"
#include "io/temp_dir_test_support.h"

namespace quorix {
namespace {

using testing_support::crc_of;
using testing_support::le32;
using testing_support::test_claim;
using testing_support::read_file;
using testing_support::read_snapshot_file;
using testing_support::TempDir;

// A map's entries in key order, so maps of different hash types compare.
template <typename Map>
std::map<std::string, typename Map::mapped_type> ordered(const Map& map) {
  // Built with the range constructor, so entries of any map type come out in key order and compare
  // equal whatever their hash order.
  return {map.begin(), map.end()};
}

// A back end with something in every field a snapshot holds: an
// out-of-order timestamp, a self-loop, an alias pair, a renamed entity,
// metadata and status overrides.
void populate(MemoryBackend& backend) {
  // c2 is stamped 10 after c1's 20, so the timestamps are out of order; c2 links b to itself, and
  // c3 is a same_as claim that gives an alias pair.
  ASSERT_EQ(backend.insert_claims_batch({test_claim("c1", "a", "activates", "b", 20),
                                         test_claim("c2", "b", "regulates", "b", 10),
                                         test_claim("c3", "a", "same_as", "A", 30)},
                                        0),
            3u);
  ASSERT_TRUE(*backend.update_claim_status("c1", ClaimStatus::Tombstoned));
  ASSERT_TRUE(*backend.update_claim_status("c2", ClaimStatus::Verified));
  backend.entity_index.upsert_entity("a", "gene", "Gene A", TextMap{{"hgnc", "1"}}, 5);
  // Renaming after the upsert puts a changed display name into the snapshot.
  ASSERT_TRUE(backend.entity_index.update_display_name("a", "Kinase A"));
  backend.metadata.register_vocabulary("lab", {{"gene"}, {"activates"}, {"literature"}});
  backend.metadata.register_payload_schema("s1", JsonValue::parse(R"({"type":"object"})"));
}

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
  // After the 8-byte magic come the version 2 and a zero word, the 64-bit payload length written
  // as two little-endian halves (145 then 0), the payload checksum and a zero word, then the
  // payload.
  const std::string expected = std::string("TROMBEL\0", 8) + le32(2) + le32(0) + le32(145) +
                               le32(0) + le32(crc_of(payload)) + le32(0) + payload;
  EXPECT_EQ(read_file(target), expected);
  // The temporary file is gone once the write completes, so only the target remains.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "store.quorix.tmp"));
}

TEST(MemorySnapshot, PayloadHoldsClaimsAndStatusBytesUnderItsChecksum) {
  TempDir dir;
  MemoryBackend backend;
  const Claim claim = test_claim("c1");
  ASSERT_TRUE(backend.insert_claim(claim, 0));
  ASSERT_TRUE(backend.update_claim_status("c1", ClaimStatus::Disputed));
  backend.entity_index.upsert_entity("a", "gene", "Gene A", std::nullopt, 5);
  const auto target = dir.path() / "store.snap";
  ASSERT_TRUE(write_snapshot(target, snapshot_of(backend)));

  const std::string file = read_file(target);
  ASSERT_GE(file.size(), kSnapshotHeaderSize);
  const std::string payload = file.substr(kSnapshotHeaderSize);
  // The reader skips the 8-byte magic and reads the next 24 header bytes in the order the writer
  // laid them out.
  RecordReader header(std::string_view(file).substr(8, 24));
  EXPECT_EQ(header.u32(), 2u);
  EXPECT_EQ(header.u32(), 0u);
  EXPECT_EQ(header.u64(), payload.size());
  EXPECT_EQ(header.u32(), crc_of(payload));
  EXPECT_EQ(payload.size(), encoded_record_size(snapshot_of(backend)));

  // The claim list opens the payload; the status map closes it.
  RecordReader entries(payload);
  // The payload opens with the claim count as a u64, and the single claim's encoding follows
  // directly at offset 8.
  EXPECT_EQ(entries.u64(), 1u);
  const std::string claim_bytes = encode_claim(claim);
  EXPECT_EQ(payload.substr(8, claim_bytes.size()), claim_bytes);
  // The status map tail is a u64 count of 1, a u64 key length of 2, the key "c1" and the disputed
  // status byte 6.
  const std::string status_map = std::string("\x01\0\0\0\0\0\0\0", 8) +
                                 std::string("\x02\0\0\0\0\0\0\0", 8) + "c1" + "\x06";
  EXPECT_TRUE(payload.ends_with(status_map));

  // Any damaged payload byte no longer matches the stored checksum.
  std::string damaged = payload;
  // Offset 8 is the first byte of the encoded claim.
  damaged[8] ^= 0x01;
  EXPECT_NE(crc_of(damaged), crc_of(payload));
}

// Read back field by field, a snapshot holds exactly the back end's state
// and nothing after it.
TEST(MemorySnapshot, ReadsBackAsTheBackEndsState) {
  TempDir dir;
  MemoryBackend backend;
  populate(backend);
  const auto target = dir.path() / "store.snap";
  ASSERT_TRUE(write_snapshot(target, snapshot_of(backend)));
  auto read = read_snapshot_file(read_file(target));
  ASSERT_TRUE(read) << read.error().message();

  const ClaimLog& log = backend.claim_log;
  EXPECT_EQ(read->entries, log.entries());
  EXPECT_EQ(ordered(read->id_index), ordered(log.id_index()));
  EXPECT_EQ(ordered(read->content_index), ordered(log.content_index()));
  EXPECT_EQ(ordered(read->entity_claims), ordered(log.entity_claims()));
  EXPECT_EQ(read->adjacency, log.adjacency());
  EXPECT_EQ(read->timestamps, log.timestamps());
  // The false flag comes from c2's timestamp 10 being inserted after c1's 20.
  EXPECT_FALSE(read->ts_sorted);
  EXPECT_EQ(ordered(read->source_index), ordered(log.source_index()));
  EXPECT_EQ(ordered(read->predicate_index), ordered(log.predicate_index()));
  EXPECT_EQ(ordered(read->entities), ordered(backend.entity_index.entities()));
  EXPECT_EQ(ordered(read->type_index), ordered(backend.entity_index.type_index()));
  EXPECT_EQ(ordered(read->text_index), ordered(backend.entity_index.text_index()));
  EXPECT_EQ(read->metadata, backend.metadata);
  // Aliases are compared through their parent, rank and group tables, since the alias structure is
  // read back as a whole.
  EXPECT_EQ(read->aliases.parent(), backend.aliases.parent());
  EXPECT_EQ(read->aliases.rank(), backend.aliases.rank());
  EXPECT_EQ(read->aliases.groups(), backend.aliases.groups());
  // c1's tombstone is stored as 2 and c2's verified status as 4.
  EXPECT_EQ(read->status_overrides,
            (std::unordered_map<std::string, uint8_t>{{"c1", 2}, {"c2", 4}}));
}

TEST(MemorySnapshot, ReaderRefusesDamagedFiles) {
  TempDir dir;
  MemoryBackend backend;
  populate(backend);
  const auto target = dir.path() / "store.snap";
  ASSERT_TRUE(write_snapshot(target, snapshot_of(backend)));
  const std::string file = read_file(target);
  const std::string payload = file.substr(kSnapshotHeaderSize);

  std::string magic = file, version = file, flipped = file, cut = file;
  magic[0] = 'X';
  // Byte 8 is the low byte of the little-endian version field, so this file claims version 3.
  version[8] = 3;
  // Offset 20 into the payload falls inside the first claim's bytes, so the header still parses
  // and only the checksum fails.
  flipped[kSnapshotHeaderSize + 20] ^= 0x01;
  // Dropping the final byte leaves a file one byte shorter than written, which the reader reports
  // as a bad header.
  cut.resize(file.size() - 1);
  const struct {
    const char* name;
    const std::string& bytes;
    const char* message;
  } cases[] = {
      {"magic", magic, "not an Quorix database file (invalid magic)"},
      {"version", version, "unsupported file version: 3"},
      {"payload byte", flipped, nullptr},  // checksum mismatch, figures vary
      {"cut short", cut, "deserialization error: bad header"},
  };
  for (const auto& c : cases) {
    auto read = read_snapshot_file(c.bytes);
    ASSERT_FALSE(read) << c.name;
    if (c.message) {
      EXPECT_EQ(read.error().message(), c.message) << c.name;
    } else {
      EXPECT_EQ(read.error().kind, PersistError::Kind::ChecksumMismatch) << c.name;
    }
  }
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
  // The last extension is replaced by ".quorix.tmp", or the suffix is appended when there is none;
  // "a.b.c" loses only ".c", and a leading-dot name such as ".hidden" counts as having no
  // extension.
  for (const auto& c : cases) EXPECT_EQ(snapshot_tmp_path(c.target), c.tmp) << c.target;
}

TEST(MemorySnapshot, ReplacesAnExistingTargetWhole) {
  TempDir dir;
  const auto target = dir.path() / "store";
  // The old target is 4096 bytes, far longer than an empty snapshot, so a size of exactly header
  // plus 145 shows none of it was left behind.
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
  // The failed write creates no target file.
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

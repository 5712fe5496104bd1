// Test support: reads the snapshot and write-ahead-log files of the memory
// back end back into plain values, so tests can hold every byte a writer
// produced against the state it was meant to hold; byte helpers to build
// damaged files, and a file-size limit that makes writes fail.
//
// read_wal_file checks the header, then decodes frames until the end of the
// file or the first frame that is cut short or fails its checksum (named in
// `fault`); what follows a bad frame is never read, as a replay would stop.
//
// read_snapshot_file checks magic, version, reserved words, length and
// checksum (failing with the matching PersistError), then decodes the whole
// payload; bytes left over or missing are a Deserialization error. Maps and
// sets come back as containers, so they compare regardless of the order the
// writer met them in.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "backend/memory/persistence/memory_snapshot.h"
#include "backend/memory/persistence/memory_wal.h"
#include "io/temp_dir_test_support.h"
#include "model/aliases/union_find.h"
#include "model/base/expected.h"
#include "model/records/claim_codec.h"
#include "model/records/entity.h"
#include "model/records/metadata_store.h"
#include "model/records/record_codec.h"

namespace quorix::testing_support {

inline uint32_t crc_of(std::string_view bytes) {
  return static_cast<uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// `v` as 4 little-endian bytes.
inline std::string le32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out;
}

// While it lives, no file of the process may grow past `bytes`: a write
// crossing the limit stores what fits and the next one fails with EFBIG
// ("File too large"), as on a full disk. SIGXFSZ is ignored meanwhile so
// the failure comes back as an error instead of ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    saved_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = static_cast<rlim_t>(bytes);
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, saved_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t saved_handler_ = SIG_DFL;
};

struct WalFile {
  std::vector<WalEntry> entries;  // the readable frames, in file order
  std::string fault;  // "", "bad header", "torn frame", "checksum mismatch", "bad entry"
};

struct SnapshotContents {
  using Positions = std::vector<uint64_t>;
  using PositionIndex = std::unordered_map<std::string, Positions>;
  using IdLists = std::unordered_map<std::string, std::vector<std::string>>;

  std::vector<Claim> entries;
  std::unordered_map<std::string, uint64_t> id_index;
  PositionIndex content_index;
  PositionIndex entity_claims;
  std::unordered_map<std::string, std::unordered_set<std::string>> adjacency;
  std::vector<std::pair<int64_t, uint64_t>> timestamps;
  bool ts_sorted = false;
  PositionIndex source_index;
  PositionIndex predicate_index;
  std::unordered_map<std::string, EntityData> entities;
  IdLists type_index;
  IdLists text_index;
  MetadataStore metadata;
  UnionFind aliases;
  std::unordered_map<std::string, uint8_t> status_overrides;
};

namespace file_reader_detail {

inline void skip(RecordReader& reader, uint64_t bytes) {
  for (uint64_t i = 0; i < bytes && reader.ok(); ++i) reader.u8();
}

// Decodes a record embedded at the reader's position with a whole-buffer
// decoder, then moves the reader past its encoding.
template <typename Record, typename Decode>
Record embedded(RecordReader& reader, std::string_view bytes, Decode&& decode) {
  auto decoded = decode(bytes.substr(reader.position()));
  if (!decoded) {
    reader.fail(decoded.error().text);
    return Record{};
  }
  skip(reader, encoded_record_size(*decoded));
  return std::move(*decoded);
}

// `count` entries of key text -> read(reader), as a map.
template <typename Map, typename ReadValue>
Map keyed(RecordReader& reader, ReadValue&& read) {
  Map map;
  const uint64_t count = reader.u64();
  for (uint64_t i = 0; i < count && reader.ok(); ++i) {
    std::string key = reader.text();
    map.insert_or_assign(std::move(key), read());
  }
  return map;
}

inline std::vector<uint64_t> positions(RecordReader& reader) {
  std::vector<uint64_t> list;
  const uint64_t count = reader.u64();
  for (uint64_t i = 0; i < count && reader.ok(); ++i) list.push_back(reader.u64());
  return list;
}

inline WalEntry decode_entry(std::string_view entry, bool& ok) {
  RecordReader reader(entry);
  const uint32_t variant = reader.variant_index(2);
  ok = false;
  if (!reader.ok()) return {};
  if (variant == 0) {
    auto claim = decode_claim(entry.substr(4));
    ok = claim && 4 + encoded_record_size(*claim) == entry.size();
    return WalInsert{claim ? std::move(*claim) : Claim{}};
  }
  WalStatusUpdate update{reader.text(), static_cast<ClaimStatus>(reader.u8())};
  ok = reader.ok() && reader.remaining() == 0 && static_cast<uint8_t>(update.status) <= 6;
  return update;
}

}  // namespace file_reader_detail

inline WalFile read_wal_file(std::string_view file) {
  WalFile result;
  const std::string header = std::string(kWalMagic) + le32(kWalVersion) + le32(0);
  if (!file.starts_with(header)) {
    result.fault = "bad header";
    return result;
  }
  std::string_view rest = file.substr(header.size());
  while (!rest.empty()) {
    RecordReader reader(rest);
    const uint32_t length = reader.u32();
    if (!reader.ok() || reader.remaining() < uint64_t{length} + 4) {
      result.fault = "torn frame";
      return result;
    }
    const std::string_view entry = rest.substr(4, length);
    RecordReader crc(rest.substr(4 + length, 4));
    if (crc.u32() != crc_of(entry)) {
      result.fault = "checksum mismatch";
      return result;
    }
    bool ok = false;
    WalEntry decoded = file_reader_detail::decode_entry(entry, ok);
    if (!ok) {
      result.fault = "bad entry";
      return result;
    }
    result.entries.push_back(std::move(decoded));
    rest.remove_prefix(4 + length + 4);
  }
  return result;
}

inline Expected<SnapshotContents, PersistError> read_snapshot_file(std::string_view file) {
  using Kind = PersistError::Kind;
  using namespace file_reader_detail;
  if (file.size() < kSnapshotHeaderSize || !file.starts_with(kSnapshotMagic)) {
    return unexpected(PersistError{Kind::InvalidMagic, "", 0, 0, 0});
  }
  RecordReader header(file.substr(kSnapshotMagic.size(), kSnapshotHeaderSize));
  const uint32_t version = header.u32();
  const uint32_t reserved = header.u32();
  const uint64_t length = header.u64();
  const uint32_t expected_crc = header.u32();
  const uint32_t reserved_tail = header.u32();
  if (version != kSnapshotVersion) {
    return unexpected(PersistError{Kind::UnsupportedVersion, "", version, 0, 0});
  }
  const std::string_view payload = file.substr(kSnapshotHeaderSize);
  if (reserved != 0 || reserved_tail != 0 || length != payload.size()) {
    return unexpected(PersistError{Kind::Deserialization, "bad header", 0, 0, 0});
  }
  if (crc_of(payload) != expected_crc) {
    return unexpected(
        PersistError{Kind::ChecksumMismatch, "", 0, expected_crc, crc_of(payload)});
  }

  RecordReader r(payload);
  SnapshotContents s;
  const uint64_t entry_count = r.u64();
  for (uint64_t i = 0; i < entry_count && r.ok(); ++i) {
    s.entries.push_back(embedded<Claim>(r, payload, decode_claim));
  }
  s.id_index = keyed<std::unordered_map<std::string, uint64_t>>(r, [&] { return r.u64(); });
  auto position_index = [&] {
    return keyed<SnapshotContents::PositionIndex>(r, [&] { return positions(r); });
  };
  s.content_index = position_index();
  s.entity_claims = position_index();
  s.adjacency = keyed<decltype(s.adjacency)>(r, [&] { return r.text_set(); });
  const uint64_t timestamp_count = r.u64();
  for (uint64_t i = 0; i < timestamp_count && r.ok(); ++i) {
    const int64_t timestamp = r.i64();
    s.timestamps.emplace_back(timestamp, r.u64());
  }
  const uint8_t ts_sorted = r.u8();
  if (ts_sorted > 1) r.fail("ts_sorted is not a boolean");
  s.ts_sorted = ts_sorted == 1;
  s.source_index = position_index();
  s.predicate_index = position_index();
  s.entities = keyed<decltype(s.entities)>(
      r, [&] { return embedded<EntityData>(r, payload, decode_entity_data); });
  s.type_index = keyed<SnapshotContents::IdLists>(r, [&] { return r.text_list(); });
  s.text_index = keyed<SnapshotContents::IdLists>(r, [&] { return r.text_list(); });
  s.metadata = embedded<MetadataStore>(r, payload, decode_metadata_store);
  s.aliases = embedded<UnionFind>(r, payload, decode_union_find);
  s.status_overrides = keyed<decltype(s.status_overrides)>(r, [&] { return r.u8(); });
  if (r.ok() && r.remaining() != 0) r.fail(std::to_string(r.remaining()) + " bytes left over");
  if (!r.ok()) return unexpected(PersistError{Kind::Deserialization, r.error().text, 0, 0, 0});
  return s;
}

}  // namespace quorix::testing_support

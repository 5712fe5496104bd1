// The snapshot file of the in-memory back end: its whole state in one file,
// replaced as a whole.
//
// File: a 32-byte header, all integers little-endian --
//   0  8  kSnapshotMagic ("TROMBEL" and a NUL byte)
//   8  4  kSnapshotVersion (2)        12 4  reserved, 0
//   16 8  payload length in bytes     24 4  CRC-32 (zlib) of the payload
//   28 4  reserved, 0
// then the payload in the record encoding (record_codec.h): the nine
// ClaimLog fields, the three EntityIndex fields, the MetadataStore and
// UnionFind records, and the status overrides as claim id -> status index
// byte. Maps and sets follow their own iteration order, so two snapshots of
// one state may differ in byte order, never in content. An empty back end
// gives a 145-byte payload.
//
// write_snapshot writes the file under a temporary name (the target's
// extension replaced by kSnapshotTmpExtension, or that extension added),
// syncs it and renames it over the target, so a reader sees the old file or
// the complete new one. A failure leaves the target untouched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "claim_log/claim_log.h"
#include "claim_log/memory_entity_index.h"
#include "io/file_io.h"
#include "model/aliases/union_find.h"
#include "model/base/expected.h"
#include "model/records/claim_codec.h"
#include "model/records/entity.h"
#include "model/records/metadata_store.h"
#include "model/records/record_codec.h"

namespace quorix {

inline constexpr std::string_view kSnapshotMagic{"TROMBEL\0", 8};
inline constexpr uint32_t kSnapshotVersion = 2;
inline constexpr std::string_view kSnapshotTmpExtension = "quorix.tmp";
inline constexpr size_t kSnapshotHeaderSize = 32;

// The failure of the snapshot writer. Only Io is built here; the other kinds
// keep their texts for a reader or a lock holder.
struct PersistError {
  enum class Kind : uint8_t {
    Io,
    InvalidMagic,
    UnsupportedVersion,
    ChecksumMismatch,
    Deserialization,
    Locked,
  };
  Kind kind = Kind::Io;
  std::string text;        // Io: the I/O error; Deserialization: the decoder's
  uint32_t version = 0;    // UnsupportedVersion
  uint32_t expected = 0;   // ChecksumMismatch
  uint32_t found = 0;      // ChecksumMismatch

  // "IO error: ...", "checksum mismatch: expected 0x0000abcd, got ...", ...
  std::string message() const;
};

// The back end's state as the snapshot writes it: its own records by
// reference, and the status overrides as index bytes.
struct Snapshot {
  const ClaimLog& claim_log;
  const EntityIndex& entity_index;
  const MetadataStore& metadata;
  const UnionFind& aliases;
  std::unordered_map<std::string, uint8_t> status_overrides;
};

template <class Sink>
void encode_positions(Sink& s, const ClaimLog::Positions& positions) {
  s.u64(positions.size());
  for (uint64_t position : positions) s.u64(position);
}

template <class Sink, class Index>
void encode_position_index(Sink& s, const Index& index) {
  s.u64(index.size());
  for (const auto& [key, positions] : index) {
    s.text(key);
    encode_positions(s, positions);
  }
}

template <class Sink, class Lists>
void encode_text_lists(Sink& s, const Lists& lists) {
  s.u64(lists.size());
  for (const auto& [key, list] : lists) {
    s.text(key);
    encode_text_list(s, list);
  }
}

template <class Sink>
void encode_fields(Sink& s, const ClaimLog& log) {
  s.u64(log.entries().size());
  for (const Claim& claim : log.entries()) encode_fields(s, claim);
  // The claim log keeps four of its indexes in its own shapes; each is
  // written entry by entry as a map keyed by text.
  s.u64(log.id_count());
  log.visit_id_index([&](std::string_view id, uint64_t position) {
    s.text(id);
    s.u64(position);
  });
  s.u64(log.content_count());
  log.visit_content_index([&](std::string_view id, const ClaimLog::Positions& positions) {
    s.text(id);
    encode_positions(s, positions);
  });
  s.u64(log.entity_count());
  for (ClaimLog::EntityNumber entity = 0; entity < log.entity_count(); ++entity) {
    s.text(log.entity_id(entity));
    encode_positions(s, log.entity_positions(entity));
  }
  s.u64(log.adjacency_size());
  for (ClaimLog::EntityNumber entity = 0; entity < log.entity_count(); ++entity) {
    const NumberSet& neighbours = log.neighbours(entity);
    if (neighbours.empty()) continue;
    s.text(log.entity_id(entity));
    s.u64(neighbours.size());
    neighbours.for_each(
        [&](ClaimLog::EntityNumber neighbour) { s.text(log.entity_id(neighbour)); });
  }
  s.u64(log.timestamps().size());
  for (const auto& [timestamp, position] : log.timestamps()) {
    s.i64(timestamp);
    s.u64(position);
  }
  s.u8(log.ts_sorted() ? 1 : 0);
  encode_position_index(s, log.source_index());
  encode_position_index(s, log.predicate_index());
}

template <class Sink>
void encode_fields(Sink& s, const EntityIndex& index) {
  s.u64(index.entities().size());
  for (const auto& [id, record] : index.entities()) {
    s.text(id);
    encode_fields(s, record);
  }
  encode_text_lists(s, index.type_index());
  encode_text_lists(s, index.text_index());
}

template <class Sink>
void encode_fields(Sink& s, const Snapshot& snapshot) {
  encode_fields(s, snapshot.claim_log);
  encode_fields(s, snapshot.entity_index);
  encode_fields(s, snapshot.metadata);
  encode_fields(s, snapshot.aliases);
  s.u64(snapshot.status_overrides.size());
  for (const auto& [id, status] : snapshot.status_overrides) {
    s.text(id);
    s.u8(status);
  }
}

// The target path with its extension replaced by kSnapshotTmpExtension:
// store.snap and store both give store.quorix.tmp.
std::filesystem::path snapshot_tmp_path(const std::filesystem::path& target);

// Writes the snapshot file at `target` through its temporary file. An Io
// failure before the rename leaves the temporary file as far as written.
Expected<void, PersistError> write_snapshot(const std::filesystem::path& target,
                                            const Snapshot& snapshot);

}  // namespace quorix

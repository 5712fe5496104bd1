/*
 * Builds the snapshot file in memory and writes it so a reader sees either the old file or the
 * complete new one, and formats PersistError as text. snapshot_file_bytes sizes and encodes the
 * payload before it fills in the header. write_snapshot writes those bytes to the temporary path,
 * syncs and closes the file, and renames it over the target.
 */
#include "backend/memory/persistence/memory_snapshot.h"

#include <zlib.h>

#include <cstdio>

namespace quorix {
namespace {

// Formats a checksum as 0x and eight zero-padded hex digits, e.g. 0xabcd gives 0x0000abcd; those
// 10 characters and the NUL fit the buffer.
std::string hex32(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08x", value);
  return buffer;
}

// The header and payload in one buffer: the payload is sized exactly, then
// encoded behind the header, whose checksum covers the payload only.
std::string snapshot_file_bytes(const Snapshot& snapshot) {
  // Sizing first lets one allocation hold header and payload; the header is written last because
  // it needs the payload's checksum.
  const uint64_t payload_size = encoded_record_size(snapshot);
  std::string bytes(kSnapshotHeaderSize + payload_size, '\0');
  BufferSink payload(bytes.data() + kSnapshotHeaderSize);
  encode_fields(payload, snapshot);
  const uint32_t crc = static_cast<uint32_t>(crc32_z(
      0, reinterpret_cast<const Bytef*>(bytes.data() + kSnapshotHeaderSize), payload_size));
  BufferSink header(bytes.data());
  for (char c : kSnapshotMagic) header.u8(static_cast<uint8_t>(c));
  header.u32(kSnapshotVersion);
  header.u32(0);
  header.u64(payload_size);
  header.u32(crc);
  header.u32(0);
  return bytes;
}

// Carries the I/O error text over as an Io PersistError.
PersistError io_failure(IoError error) { return {PersistError::Kind::Io, std::move(error.text)}; }

}  // namespace

std::string PersistError::message() const {
  switch (kind) {
    case Kind::Io:
      return "IO error: " + text;
    case Kind::InvalidMagic:
      return "not an Quorix database file (invalid magic)";
    case Kind::UnsupportedVersion:
      return "unsupported file version: " + std::to_string(version);
    case Kind::ChecksumMismatch:
      return "checksum mismatch: expected " + hex32(expected) + ", got " + hex32(found);
    case Kind::Deserialization:
      return "deserialization error: " + text;
    case Kind::Locked:
      return "database is locked by another process";
  }
  // Reached only for a kind value outside the enumerators.
  return {};
}

std::filesystem::path snapshot_tmp_path(const std::filesystem::path& target) {
  std::filesystem::path tmp = target;
  tmp.replace_extension(kSnapshotTmpExtension);
  return tmp;
}

Expected<void, PersistError> write_snapshot(const std::filesystem::path& target,
                                            const Snapshot& snapshot) {
  const std::string bytes = snapshot_file_bytes(snapshot);
  const std::filesystem::path tmp = snapshot_tmp_path(target);
  // Truncating drops anything a previous write left in the temporary file.
  auto file = open_for_writing(tmp, /*truncate=*/true);
  if (!file) return unexpected(io_failure(std::move(file.error())));
  if (auto written = write_all(*file, bytes); !written) {
    return unexpected(io_failure(std::move(written.error())));
  }
  if (auto synced = sync_file(*file); !synced) {
    return unexpected(io_failure(std::move(synced.error())));
  }
  file->close();
  std::error_code ec;
  std::filesystem::rename(tmp, target, ec);
  if (ec) return unexpected(PersistError{PersistError::Kind::Io, ec.message()});
  // Syncs the parent directory so the rename itself is made durable.
  if (target.has_parent_path()) sync_directory(target.parent_path());
  return {};
}

}  // namespace quorix

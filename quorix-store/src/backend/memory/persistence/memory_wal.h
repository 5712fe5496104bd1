// WriteAheadLog: the changes made to the in-memory back end since its last
// snapshot, one frame per change, appended at the file's current position.
//
// File: a 16-byte header -- kWalMagic ("VODAREVA", no NUL), the u32
// kWalVersion (1), a reserved u32 0 -- then frames, all little-endian:
//   u32 entry length | entry bytes | u32 CRC-32 (zlib) of the entry bytes
// An entry is a u32 variant index, then for 0 (Insert) the whole claim in
// its record encoding, for 1 (StatusUpdate) the claim id text and the status
// index as one byte. The length field is outside the checksum.
//
// append writes a frame without syncing; append_insert and append_status
// also sync. A frame whose write fails is cut off again (the file is
// truncated back to where the frame began), so later frames stay readable;
// entry_count is unchanged. When that cannot be done, or a reset fails part
// way, the log refuses every append until a reset succeeds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "io/file_io.h"
#include "model/base/expected.h"
#include "model/records/claim.h"
#include "model/records/claim_codec.h"
#include "model/records/claim_status.h"
#include "model/records/record_codec.h"

namespace quorix {

inline constexpr std::string_view kWalMagic = "VODAREVA";
inline constexpr uint32_t kWalVersion = 1;
inline constexpr size_t kWalHeaderSize = 16;

struct WalInsert {
  Claim claim;
};

struct WalStatusUpdate {
  std::string claim_id;
  ClaimStatus status = ClaimStatus::Active;
};

using WalEntry = std::variant<WalInsert, WalStatusUpdate>;

template <class Sink>
void encode_insert_entry(Sink& s, const Claim& claim) {
  s.u32(0);
  encode_fields(s, claim);
}

template <class Sink>
void encode_status_entry(Sink& s, std::string_view claim_id, ClaimStatus status) {
  s.u32(1);
  s.text(claim_id);
  s.u8(static_cast<uint8_t>(status));
}

template <class Sink>
void encode_fields(Sink& s, const WalEntry& entry) {
  if (const auto* insert = std::get_if<WalInsert>(&entry)) {
    encode_insert_entry(s, insert->claim);
  } else {
    const auto& update = std::get<WalStatusUpdate>(entry);
    encode_status_entry(s, update.claim_id, update.status);
  }
}

class WriteAheadLog {
 public:
  // Test-only: no Python call creates a log or attaches one to a back end.
  // A new, empty log at `path`: an existing file is emptied, then the
  // header is written and synced.
  static Expected<WriteAheadLog, IoError> create(const std::filesystem::path& path);

  // Empties the file to its header and syncs it; entry_count becomes 0 only
  // when every step succeeded. A successful reset lifts a refusal.
  IoResult reset();
  IoResult append(const WalEntry& entry);
  IoResult append_insert(const Claim& claim);
  IoResult append_status(std::string_view claim_id, ClaimStatus status);
  IoResult sync() { return sync_file(file_); }
  void close() { file_.close(); }

  const std::filesystem::path& wal_path() const { return wal_path_; }
  // Frames appended since the last reset.
  uint64_t entry_count() const { return entry_count_; }
  // True while appends are refused: the file may end in a torn frame or a
  // torn header, and a frame written after it could never be read.
  bool needs_reset() const { return needs_reset_; }

 private:
  WriteAheadLog(std::filesystem::path path, FileHandle file)
      : wal_path_(std::move(path)), file_(std::move(file)) {}
  // Writes one frame around `entry` (an encoded entry) in a single write,
  // cutting a partly written frame off again.
  IoResult append_frame(std::string_view entry);

  std::filesystem::path wal_path_;
  FileHandle file_;
  uint64_t entry_count_ = 0;
  bool needs_reset_ = false;
};

}  // namespace quorix

/*
 * Writes the log file: create opens the path truncated and has reset write the header, and each
 * append encodes an entry, wraps it in a length and CRC frame and writes it at the current offset.
 * needs_reset_ guards both: reset raises it before touching the header and lowers it once the
 * header is synced, and append_frame refuses while it is raised and raises it when a partial frame
 * cannot be cut off.
 */
#include "backend/memory/persistence/memory_wal.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

namespace quorix {
namespace {

// Reads errno, so it must run right after the failing call.
IoError errno_error() { return {std::generic_category().message(errno)}; }

template <class Encode>
std::string encode_entry(Encode&& encode) {
  SizeSink sizer;
  encode(sizer);
  // The buffer is sized from the first pass only, so encode must write the same bytes both times.
  std::string bytes(sizer.size(), '\0');
  BufferSink sink(bytes.data());
  encode(sink);
  return bytes;
}

}  // namespace

Expected<WriteAheadLog, IoError> WriteAheadLog::create(const std::filesystem::path& path) {
  auto file = open_for_writing(path, /*truncate=*/true);
  if (!file) return unexpected(std::move(file.error()));
  WriteAheadLog log(path, std::move(*file));
  if (auto written = log.reset(); !written) return unexpected(std::move(written.error()));
  return log;
}

IoResult WriteAheadLog::reset() {
  // ftruncate leaves the offset where it was; without this seek the header would land after a
  // zero-filled gap.
  if (::lseek(file_.fd(), 0, SEEK_SET) < 0) return unexpected(errno_error());
  // From here on an append would land on the header or after a torn one,
  // until the new header is complete and synced.
  needs_reset_ = true;
  if (::ftruncate(file_.fd(), 0) != 0) return unexpected(errno_error());
  std::string header(kWalHeaderSize, '\0');
  BufferSink sink(header.data());
  for (char c : kWalMagic) sink.u8(static_cast<uint8_t>(c));
  sink.u32(kWalVersion);
  sink.u32(0);
  if (auto written = write_all(file_, header); !written) return written;
  if (auto synced = sync_file(file_); !synced) return synced;
  needs_reset_ = false;
  entry_count_ = 0;
  return {};
}

IoResult WriteAheadLog::append_frame(std::string_view entry) {
  // A u32 length cannot describe a larger entry; writing its low bits would
  // leave a frame no reader could find the end of.
  if (entry.size() > std::numeric_limits<uint32_t>::max()) {
    return unexpected(IoError{"WAL entry of " + std::to_string(entry.size()) +
                              " bytes exceeds the 4 GiB frame limit"});
  }
  if (needs_reset_) {
    return unexpected(IoError{"write-ahead log refuses appends until it is reset"});
  }
  const uint32_t crc = static_cast<uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(entry.data()), entry.size()));
  std::string frame(4 + entry.size() + 4, '\0');
  BufferSink sink(frame.data());
  sink.u32(static_cast<uint32_t>(entry.size()));
  std::copy(entry.begin(), entry.end(), sink.position());
  BufferSink tail(frame.data() + 4 + entry.size());
  tail.u32(crc);
  // Where the frame starts, to cut back to if the write fails.
  const off_t frame_start = ::lseek(file_.fd(), 0, SEEK_CUR);
  if (frame_start < 0) return unexpected(errno_error());
  if (auto written = write_all(file_, frame); !written) {
    // Both the cut and the seek back are needed, or the next frame would follow a hole; if either
    // fails, where the file ends is unknown.
    if (::ftruncate(file_.fd(), frame_start) != 0 ||
        ::lseek(file_.fd(), frame_start, SEEK_SET) != frame_start) {
      needs_reset_ = true;
    }
    return written;
  }
  ++entry_count_;
  return {};
}

IoResult WriteAheadLog::append(const WalEntry& entry) {
  // No sync here, so a caller can write several frames and sync once.
  return append_frame(encode_record(entry));
}

IoResult WriteAheadLog::append_insert(const Claim& claim) {
  auto appended = append_frame(encode_entry([&](auto& s) { encode_insert_entry(s, claim); }));
  if (!appended) return appended;
  return sync();
}

IoResult WriteAheadLog::append_status(std::string_view claim_id, ClaimStatus status) {
  auto appended =
      append_frame(encode_entry([&](auto& s) { encode_status_entry(s, claim_id, status); }));
  if (!appended) return appended;
  return sync();
}

}  // namespace quorix

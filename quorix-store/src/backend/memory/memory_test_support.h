// Shared by the memory back-end tests: a small claim builder, the ids of a
// result list, the byte helpers of the snapshot and log file tests, a
// capture of the diagnostics and a file-size limit that makes writes fail.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "model/base/log.h"
#include "model/records/claim.h"

namespace quorix::testing_support {

// A claim subject -predicate-> object with its own content id, from source
// "doi:1", stamped `timestamp`.
inline Claim memory_claim(std::string id, std::string subject = "a",
                          std::string predicate = "activates", std::string object = "b",
                          int64_t timestamp = 0) {
  Claim claim;
  claim.claim_id = std::move(id);
  claim.content_id = "content:" + claim.claim_id;
  claim.subject.id = std::move(subject);
  claim.subject.entity_type = "gene";
  claim.predicate = {std::move(predicate), "causal"};
  claim.object.id = std::move(object);
  claim.object.entity_type = "gene";
  claim.confidence = 0.8;
  claim.provenance.source_type = "literature";
  claim.provenance.source_id = "doi:1";
  claim.timestamp = timestamp;
  return claim;
}

inline std::vector<std::string> claim_ids(const std::vector<Claim>& claims) {
  std::vector<std::string> ids;
  for (const Claim& claim : claims) ids.push_back(claim.claim_id);
  return ids;
}

// The whole content of a file, as bytes.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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

// Collects the diagnostics of the memory back end while it lives, as
// "error: text" / "warn: text"; the sink is process-wide.
class MemoryLogCapture {
 public:
  MemoryLogCapture() {
    lines().clear();
    set_log_sink([](LogLevel level, std::string_view target, std::string_view message) {
      if (target != kMemoryLogTarget) return;
      const char* prefix = level == LogLevel::Error  ? "error: "
                           : level == LogLevel::Warn ? "warn: "
                                                     : "info: ";
      lines().push_back(prefix + std::string(message));
    });
  }
  ~MemoryLogCapture() { set_log_sink(nullptr); }
  MemoryLogCapture(const MemoryLogCapture&) = delete;
  MemoryLogCapture& operator=(const MemoryLogCapture&) = delete;

  static std::vector<std::string>& lines() {
    static std::vector<std::string> captured;
    return captured;
  }
};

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

}  // namespace quorix::testing_support

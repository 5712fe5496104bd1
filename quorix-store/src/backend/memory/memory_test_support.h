// Shared by the memory back-end tests: the claim builder of every test
// (claim_test_support.h) and a capture of the diagnostics.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/base/log.h"
#include "model/records/claim_test_support.h"

namespace quorix::testing_support {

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

}  // namespace quorix::testing_support

// Faults: misuse that unwinds out of a store call instead of coming back as
// a StoreError. The Python binding turns an LmdbFault into its panic
// exception.
//
// LmdbFault derives from nothing else on purpose: code that swallows storage
// failures (StoreError results, or a catch of std::exception) can never
// swallow a fault by accident.
#pragma once

#include <string>
#include <string_view>

namespace quorix {

class LmdbFault {
 public:
  explicit LmdbFault(std::string_view text) : text_(text) {}
  const std::string& what() const { return text_; }

 private:
  std::string text_;
};

// An operation needed the environment after the store was closed.
class ClosedEnvironmentFault : public LmdbFault {
 public:
  using LmdbFault::LmdbFault;
};

// Contains an em dash (U+2014, bytes E2 80 94).
inline constexpr std::string_view kClosedEnvironmentText =
    "LMDB environment already closed \xE2\x80\x94 check for double-close or use-after-close bugs";
inline constexpr std::string_view kClosedEnvironmentShortText = "LMDB environment already closed";

[[noreturn]] void raise_closed_environment();
[[noreturn]] void raise_closed_environment_short();

// A database handle used with a transaction of another environment (or one
// that was never opened).
[[noreturn]] void raise_foreign_database();

}  // namespace quorix

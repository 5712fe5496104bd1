/*
 * Tests the logging front end with a capturing sink: with no sink set, arguments are never
 * converted to text, and with one set, each call arrives with its level, its target text and the
 * message after placeholder substitution.
 */
#include "model/base/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorix {
namespace {

struct Captured {
  LogLevel level;
  std::string target;
  std::string message;
};
// Shared by the sink and the test body, and cleared before capturing starts.
std::vector<Captured> g_captured;

void capture(LogLevel level, std::string_view target, std::string_view message) {
  // Copies the views into strings, because the views need not outlive the call.
  g_captured.push_back({level, std::string(target), std::string(message)});
}

// Counts how often it is turned into text.
struct CountingArg {
  int* conversions;
  operator std::string_view() const {
    ++*conversions;
    return "arg";
  }
};

TEST(Log, WithoutASinkArgumentsAreNeverFormatted) {
  int conversions = 0;
  log_warn(kLmdbLogTarget, "value {}", CountingArg{&conversions});
  EXPECT_EQ(conversions, 0);
}

TEST(Log, SinkReceivesTheFormattedMessage) {
  g_captured.clear();
  set_log_sink(capture);
  int conversions = 0;
  log_warn(kLmdbLogTarget, "Failed to deserialize {}: {}", "aliases", std::string("bad bytes"));
  log_info(kMemoryLogTarget, "{} of {} {}", 3, uint64_t{7}, CountingArg{&conversions});
  log_error(kMemoryLogTarget, "no holes, extra args", 1);
  // Removes the sink again so that later tests, such as the no-sink test, run without one.
  set_log_sink(nullptr);

  ASSERT_EQ(g_captured.size(), 3u);
  EXPECT_EQ(g_captured[0].level, LogLevel::Warn);
  EXPECT_EQ(g_captured[0].target, "quorix_store::backend::lmdb");
  EXPECT_EQ(g_captured[0].message, "Failed to deserialize aliases: bad bytes");
  EXPECT_EQ(g_captured[1].target, "quorix_store::backend::memory");
  EXPECT_EQ(g_captured[1].message, "3 of 7 arg");
  EXPECT_EQ(g_captured[2].level, LogLevel::Error);
  EXPECT_EQ(g_captured[2].message, "no holes, extra args");
}

}  // namespace
}  // namespace quorix

// Diagnostics facade: log_error / log_warn / log_info(target, format, args...).
//
// No sink is installed unless a host calls set_log_sink, and without one a
// log call costs a single atomic load: the format text and its arguments are
// never turned into a message. With a sink, each "{}" in the format takes the
// next argument (texts as they are, numbers in decimal); surplus "{}" stay.
//
// Targets name the component that speaks, such as kLmdbLogTarget.
#pragma once

#include <atomic>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace quorix {

inline constexpr std::string_view kLmdbLogTarget = "quorix_store::backend::lmdb";
inline constexpr std::string_view kMemoryLogTarget = "quorix_store::backend::memory";

enum class LogLevel { Error, Warn, Info };

using LogSink = void (*)(LogLevel level, std::string_view target, std::string_view message);

// Installs `sink` for every thread; nullptr removes it.
void set_log_sink(LogSink sink);

namespace log_detail {

inline std::atomic<LogSink> g_sink{nullptr};

// Replaces each "{}" of `format` with the next text of `args`.
std::string substitute(std::string_view format, std::initializer_list<std::string_view> args);

inline std::string_view as_text(std::string_view text) { return text; }
template <typename Number, typename = std::enable_if_t<std::is_arithmetic_v<Number>>>
std::string as_text(Number number) {
  return std::to_string(number);
}

template <typename... Args>
void emit(LogLevel level, std::string_view target, std::string_view format, const Args&... args) {
  LogSink sink = g_sink.load(std::memory_order_acquire);
  if (sink == nullptr) return;
  // Each argument's text lives until the end of this full expression.
  sink(level, target, substitute(format, {std::string_view(as_text(args))...}));
}

}  // namespace log_detail

template <typename... Args>
void log_error(std::string_view target, std::string_view format, const Args&... args) {
  log_detail::emit(LogLevel::Error, target, format, args...);
}
template <typename... Args>
void log_warn(std::string_view target, std::string_view format, const Args&... args) {
  log_detail::emit(LogLevel::Warn, target, format, args...);
}
template <typename... Args>
void log_info(std::string_view target, std::string_view format, const Args&... args) {
  log_detail::emit(LogLevel::Info, target, format, args...);
}

}  // namespace quorix

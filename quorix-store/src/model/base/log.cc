/*
 * Installs the process-wide sink and fills "{}" holes for log messages.
 */
#include "model/base/log.h"

namespace quorix {

// The release store pairs with the acquire load in emit.
void set_log_sink(LogSink sink) { log_detail::g_sink.store(sink, std::memory_order_release); }

namespace log_detail {

std::string substitute(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  auto next = args.begin();
  size_t pos = 0;
  while (pos < format.size()) {
    const size_t hole = format.find("{}", pos);
    // Stops at the first hole with no argument left: with "a {} b {}" and the single argument "x",
    // the output is "a x b {}". Surplus arguments are dropped.
    if (hole == std::string_view::npos || next == args.end()) break;
    out.append(format.substr(pos, hole - pos)).append(*next++);
    pos = hole + 2;
  }
  out.append(format.substr(pos));
  return out;
}

}  // namespace log_detail
}  // namespace quorix

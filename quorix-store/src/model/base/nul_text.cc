/*
 * Escapes NUL bytes for display, and refuses store paths that hold any, quoting the path with its
 * NULs escaped.
 */
#include "model/base/nul_text.h"

namespace quorix {

std::string escape_nul(std::string_view text) {
  std::string escaped;
  // This is only a lower bound: each NUL adds three bytes, so the four bytes a, NUL, b, NUL become
  // ten.
  escaped.reserve(text.size());
  for (const char c : text) {
    if (c == '\0') {
      escaped += "\\x00";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

StoreResult<void> refuse_nul_in_path(std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return {};
  return unexpected(StoreError{StoreErrorKind::ValidationError,
                               "path contains a NUL character: " + escape_nul(path)});
}

}  // namespace quorix

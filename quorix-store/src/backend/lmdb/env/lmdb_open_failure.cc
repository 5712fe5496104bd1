#include "backend/lmdb/env/lmdb_open_failure.h"

#include <string>

namespace quorix {

StoreError environment_open_error(std::string_view text) {
  for (std::string_view hint : {"lock", "busy", "Resource temporarily unavailable"}) {
    if (text.find(hint) != std::string_view::npos) {
      std::string detail = "failed to open database: Database already open. Cannot acquire lock. (underlying: ";
      detail.append(text).append(")");
      return {StoreErrorKind::ProvenanceError, std::move(detail)};
    }
  }
  return io_error_with_context("open LMDB environment", text);
}

}  // namespace quorix

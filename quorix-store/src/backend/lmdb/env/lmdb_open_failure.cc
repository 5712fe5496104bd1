#include "backend/lmdb/env/lmdb_open_failure.h"

#include <string>

#include "backend/lmdb/env/lmdb_file_names.h"
#include "backend/lmdb/env/lmdb_lock_file_refusal.h"

namespace quorix {

StoreError environment_open_error(std::string_view text) {
  // A file of the store with a second name is refused whatever is running,
  // often by nothing at all (a cp -al copy), and so is a lock file this user
  // may not open or make, or a data file it cannot reach: "already open"
  // would send the user to delete the lock file. Their texts may hold
  // "lock" in any path, or name lock.mdb.
  for (std::string_view not_held_elsewhere :
       {lmdb::kOneNameText, lmdb::kWhoMayOpenText, lmdb::kDataFileNotOpenedText}) {
    if (text.find(not_held_elsewhere) != std::string_view::npos) {
      return io_error_with_context("open LMDB environment", text);
    }
  }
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

// The error of a normal open whose environment could not be opened. A text
// that points at another holder of the lock (case-sensitive "lock", "busy"
// or "Resource temporarily unavailable") becomes the "Database already open"
// detail, unless it refuses another name of the store's files (it holds
// lmdb::kOneNameText), a lock file this user may not open or make (it holds
// lmdb::kWhoMayOpenText) or a data file it cannot reach (it holds
// lmdb::kDataFileNotOpenedText); any other text is reported behind "open
// LMDB environment".
#pragma once

#include <string_view>

#include "model/base/store_error.h"

namespace quorix {

StoreError environment_open_error(std::string_view text);

}  // namespace quorix

// Turning LMDB failures into StoreErrors. Every LMDB failure of the back end
// is reported as a ProvenanceError whose detail is "<context>: <text>", the
// context naming the failed step ("put claims", "begin_write", ...).
#pragma once

#include <string_view>

#include "model/base/store_error.h"

namespace quorix {

// LMDB's own message for its codes ("MDB_MAP_FULL: Environment mapsize limit
// reached"), the system's message for errno values.
std::string_view lmdb_error_text(int rc);

StoreError lmdb_error_with_context(std::string_view context, int rc);

// A stored key or value that does not decode:
// "<context>: error while decoding: <decoder message>".
StoreError decoding_error_with_context(std::string_view context, std::string_view message);

}  // namespace quorix

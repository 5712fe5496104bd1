/*
 * Builds StoreErrors from LMDB return codes and from undecodable records, each by forming a detail
 * text and passing it with the step's context to io_error_with_context.
 */
#include "backend/lmdb/env/lmdb_error.h"

#include <lmdb.h>

#include <string>

namespace quorix {

std::string_view lmdb_error_text(int rc) { return mdb_strerror(rc); }

StoreError lmdb_error_with_context(std::string_view context, int rc) {
  return io_error_with_context(context, lmdb_error_text(rc));
}

StoreError decoding_error_with_context(std::string_view context, std::string_view message) {
  // The decoder's message follows this fixed prefix.
  std::string text = "error while decoding: ";
  text.append(message);
  return io_error_with_context(context, text);
}

}  // namespace quorix

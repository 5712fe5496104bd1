// Stored claim values read as ClaimViews (see claim_view.h), for the queries
// that filter claims before copying them and for the binding, which builds
// its dicts from the record bytes.
//
// A reader gives the same claims as decode_stored_claim: the common value,
// a tagged Zstandard frame that declares its size, is decompressed into the
// reader's buffer in one call and viewed in place. Any other value (plain or
// untagged records that view_claim refuses, older layouts, several frames,
// damage) goes through decode_stored_claim; what that decodes is encoded
// again as a current record and viewed from the buffer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/records/claim_view.h"

namespace quorix {

class StoredClaimReader {
 public:
  // The claim of a stored value, valid until the next read or until the
  // value's bytes go; none when decode_stored_claim would fail.
  std::optional<ClaimView> read(std::string_view value);

 private:
  std::optional<ClaimView> decompress_and_view(std::string_view frames);
  std::optional<ClaimView> decode_and_view(std::string_view value);

  std::string buffer_;
};

}  // namespace quorix

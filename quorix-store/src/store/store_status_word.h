// The status words Store::update_claim_status accepts: the seven status
// names plus "retracted", "degraded" and "failed", matched after full
// lower-casing and without trimming. Any other word is ValidationError
// "Unknown claim status: <word as given>", a NUL in it written "\x00" so
// that the message keeps the whole word.
#pragma once

#include <string_view>

#include "model/base/store_error.h"
#include "model/records/claim_status.h"

namespace quorix {

StoreResult<ClaimStatus> parse_status_word(std::string_view word);

}  // namespace quorix

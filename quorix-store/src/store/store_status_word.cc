/*
 * Maps a status word to its ClaimStatus through the shared word table, or returns a
 * ValidationError naming the word with any NUL escaped.
 */
#include "store/store_status_word.h"

#include "model/base/nul_text.h"
#include "model/records/status_words.h"

namespace quorix {

StoreResult<ClaimStatus> parse_status_word(std::string_view word) {
  if (const StatusWord* known = find_status_word(word)) return known->status;
  return unexpected(StoreError{StoreErrorKind::ValidationError,
                               "Unknown claim status: " + escape_nul(word)});
}

}  // namespace quorix

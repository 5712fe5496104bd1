/*
 * Checks at compile time that the canonical rows lead kStatusWords in enum order, and looks a word
 * up with a linear scan that returns a pointer into the static table, or null.
 */
#include "model/records/status_words.h"

#include <string>

#include "model/text/normalize.h"

namespace quorix {
namespace {

constexpr bool canonical_names_lead() {
  for (uint32_t i = 0; i < kClaimStatusCount; ++i) {
    if (kStatusWords[i].status != static_cast<ClaimStatus>(i)) return false;
  }
  return true;
}
static_assert(canonical_names_lead(), "row i of kStatusWords must name status i");

}  // namespace

const StatusWord* find_status_word(std::string_view word) {
  const std::string lowered = lowercase_full(word);
  for (const StatusWord& row : kStatusWords) {
    if (row.word == lowered) return &row;
  }
  return nullptr;
}

}  // namespace quorix

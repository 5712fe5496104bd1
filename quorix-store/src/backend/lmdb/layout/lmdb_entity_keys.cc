/*
 * Checks the keys an entity upsert would write and builds its search tokens. The check refuses an
 * empty id, and an empty or over-long type, with an io_error_with_context error naming the field.
 * The token builder cuts each lowercased token and keeps each cut token once, in first-seen order.
 */
#include "backend/lmdb/layout/lmdb_entity_keys.h"

#include <string>
#include <unordered_set>

#include "backend/lmdb/layout/lmdb_constants.h"
#include "backend/lmdb/layout/lmdb_key_cut.h"
#include "model/text/tokenizer.h"

namespace quorix {

StoreResult<void> check_upsert_entity_keys(std::string_view entity_id,
                                           std::string_view entity_type) {
  if (entity_id.empty()) {
    return unexpected(io_error_with_context("upsert_entity", "entity_id must not be empty"));
  }
  if (entity_type.empty()) {
    return unexpected(io_error_with_context("upsert_entity", "entity_type must not be empty"));
  }
  if (entity_type.size() > kLmdbKeyLimitBytes) {
    return unexpected(io_error_with_context(
        "upsert_entity", "entity_type must be at most " + std::to_string(kLmdbKeyLimitBytes) +
                             " bytes, got " + std::to_string(entity_type.size())));
  }
  return {};
}

std::vector<std::string> distinct_search_tokens(std::initializer_list<std::string_view> texts) {
  std::vector<std::string> tokens;
  std::unordered_set<std::string> seen;
  for (std::string_view text : texts) {
    for (const std::string& token : tokenize_lowercase(text)) {
      // The cut comes before the duplicate test, so tokens that differ only past kMaxKeyBytes
      // become one key; the test's 491 and 495 'b's both give one token.
      std::string cut(cut_to_char_boundary(token, kMaxKeyBytes));
      // insert reports true only for a new token, so tokens keeps first-seen order.
      if (seen.insert(cut).second) tokens.push_back(std::move(cut));
    }
  }
  return tokens;
}

}  // namespace quorix

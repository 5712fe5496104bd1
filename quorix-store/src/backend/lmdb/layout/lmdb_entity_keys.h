// The keys an entity writes into LMDB: which ids and types an upsert can
// store at all, and the search tokens it puts into text_idx.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "model/base/store_error.h"

namespace quorix {

// LMDB refuses keys that are empty or longer than this.
inline constexpr size_t kLmdbKeyLimitBytes = 511;

// Refuses an entity whose id or type LMDB cannot take as a key (an empty id;
// an empty type or one over kLmdbKeyLimitBytes), which would otherwise leave
// entities, entity_type_idx and entity_type_counts out of step. A
// ProvenanceError "upsert_entity: <field> ..." naming the field. Ids over
// kMaxKeyBytes are not refused here: the upserts skip them.
StoreResult<void> check_upsert_entity_keys(std::string_view entity_id,
                                           std::string_view entity_type);

// The text_idx keys of an entity named by `texts`, in order: the
// tokenize_lowercase tokens of each text, cut to kMaxKeyBytes on a UTF-8
// character boundary, each distinct cut token once (the first time).
std::vector<std::string> distinct_search_tokens(std::initializer_list<std::string_view> texts);

}  // namespace quorix

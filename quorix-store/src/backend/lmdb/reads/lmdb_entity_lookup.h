// Reading one entity inside a caller's transaction (read or write): its
// stored record and its claim count. Both swallow storage failures, as every
// entity read does.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "backend/lmdb/env/lmdb_txn.h"
#include "model/records/entity.h"

namespace quorix {

// The EntityData under `entity_id` in `entities`; none when the key is
// missing, cannot be read or does not decode.
std::optional<EntityData> read_entity_record(const lmdb::Txn& txn, lmdb::Dbi entities,
                                             std::string_view entity_id);

// The seqs under `entity_id` in `entity_claims_idx`: every stored claim that
// names the id, whatever its status or namespace; 0 when none can be read.
uint64_t entity_claim_count(const lmdb::Txn& txn, lmdb::Dbi entity_claims_idx,
                            std::string_view entity_id);

}  // namespace quorix

// Value types of the LMDB entity store's interface.
//
// BulkEntity is one element of a batch upsert (also built by the merge and
// by the Python binding); the batch copies what it stores, so the caller
// keeps ownership. EntityTypesAndNames is the result of a batch lookup.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>

#include "model/records/entity.h"

namespace quorix {

struct BulkEntity {
  std::string entity_id;
  std::string entity_type;
  std::string display_name;  // empty: the entity is named by its id
  TextMap external_ids;
};

// entity id -> (entity_type, display_name)
using EntityTypesAndNames = std::unordered_map<std::string, std::pair<std::string, std::string>>;

}  // namespace quorix

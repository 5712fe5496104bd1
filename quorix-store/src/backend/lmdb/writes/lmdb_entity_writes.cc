// Entity writes: upsert_entity, upsert_entities_batch, update_display_name.
// A new entity is written to entities, entity_type_idx, text_idx and
// (outside bulk-load mode) entity_type_counts; a known one only has its
// record rewritten, so the indexes and the counter see each entity once.
#include <optional>
#include <string>

#include "backend/lmdb/env/lmdb_error.h"
#include "backend/lmdb/layout/lmdb_constants.h"
#include "backend/lmdb/layout/lmdb_counters.h"
#include "backend/lmdb/layout/lmdb_entity_keys.h"
#include "backend/lmdb/layout/lmdb_key_cut.h"
#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/reads/lmdb_entity_lookup.h"
#include "model/base/log.h"

namespace quorix {
namespace {

constexpr size_t kLoggedIdPrefixBytes = 80;

void warn_oversized(std::string_view entity_id) {
  log_warn(kLmdbLogTarget, "Skipping entity with oversized key ({} bytes): {}...", entity_id.size(),
           cut_to_char_boundary(entity_id, kLoggedIdPrefixBytes));
}

EntityData new_entity(std::string_view entity_id, std::string_view entity_type,
                      std::string_view display_name, TextMap external_ids, int64_t timestamp) {
  return EntityData{
      .id = std::string(entity_id),
      .entity_type = std::string(entity_type),
      .display_name = std::string(display_name.empty() ? entity_id : display_name),
      .external_ids = std::move(external_ids),
      .created_at = timestamp,
  };
}

// Incoming values replace stored ones key by key; no stored key is removed.
void merge_external_ids(TextMap& stored, const TextMap& incoming) {
  for (const auto& [key, value] : incoming) stored.insert_or_assign(key, value);
}

std::vector<std::string> entity_search_tokens(const EntityData& entity) {
  return distinct_search_tokens({entity.display_name, entity.id});
}

}  // namespace

void LmdbBackend::upsert_entity(std::string_view entity_id, std::string_view entity_type,
                                std::string_view display_name,
                                const std::optional<TextMap>& external_ids, int64_t timestamp) {
  if (entity_id.size() > kMaxKeyBytes) {
    warn_oversized(entity_id);
    return;
  }
  if (auto keys = check_upsert_entity_keys(entity_id, entity_type); !keys) {
    log_warn(kLmdbLogTarget, "{}", keys.error().message());
    return;
  }
  auto txn = require_env().begin_write();
  if (!txn) {
    log_warn(kLmdbLogTarget, "upsert_entity: {}", lmdb_error_text(txn.error()));
    return;
  }
  // Best effort throughout: a failed step is dropped and the next still runs.
  if (auto stored = read_entity_record(*txn, dbs.entities, entity_id)) {
    if (external_ids) {
      merge_external_ids(stored->external_ids, *external_ids);
      (void)txn->put(dbs.entities, entity_id, encode_record(*stored));
    }
    (void)txn->commit();
    return;
  }
  const EntityData entity =
      new_entity(entity_id, entity_type, display_name, external_ids.value_or(TextMap{}), timestamp);
  (void)txn->put(dbs.entities, entity_id, encode_record(entity));
  (void)txn->put(dbs.entity_type_idx, entity_type, entity_id);
  for (const std::string& token : entity_search_tokens(entity)) {
    (void)txn->put(dbs.text_idx, token, entity_id);
  }
  if (!bulk_load_mode) (void)increment_counter(*txn, dbs.entity_type_counts, entity_type);
  (void)txn->commit();
}

StoreResult<void> LmdbBackend::upsert_entities_batch(std::span<const BulkEntity> entities,
                                                     int64_t timestamp) {
  if (entities.empty()) return {};
  auto txn = require_env().begin_write();
  if (!txn) {
    return unexpected(lmdb_error_with_context("upsert_entities_batch begin_write", txn.error()));
  }
  // Every early return below aborts the transaction: none of the batch stays.
  for (const BulkEntity& bulk : entities) {
    if (bulk.entity_id.size() > kMaxKeyBytes || bulk.entity_type.size() > kMaxKeyBytes) {
      warn_oversized(bulk.entity_id);
      continue;
    }
    if (auto stored = read_entity_record(*txn, dbs.entities, bulk.entity_id)) {
      merge_external_ids(stored->external_ids, bulk.external_ids);
      if (const int rc = txn->put(dbs.entities, bulk.entity_id, encode_record(*stored))) {
        return unexpected(lmdb_error_with_context("put entity", rc));
      }
      continue;
    }
    const EntityData entity = new_entity(bulk.entity_id, bulk.entity_type, bulk.display_name,
                                         bulk.external_ids, timestamp);
    if (const int rc = txn->put(dbs.entities, bulk.entity_id, encode_record(entity))) {
      return unexpected(lmdb_error_with_context("put entity", rc));
    }
    if (const int rc = txn->put(dbs.entity_type_idx, bulk.entity_type, bulk.entity_id)) {
      return unexpected(lmdb_error_with_context("put entity_type_idx", rc));
    }
    for (const std::string& token : entity_search_tokens(entity)) {
      if (const int rc = txn->put(dbs.text_idx, token, bulk.entity_id)) {
        return unexpected(lmdb_error_with_context("put text_idx", rc));
      }
    }
    if (!bulk_load_mode) {
      if (auto counted = increment_counter(*txn, dbs.entity_type_counts, bulk.entity_type);
          !counted) {
        return unexpected(
            io_error_with_context("increment entity_type_counts", counted.error().message()));
      }
    }
  }
  if (const int rc = txn->commit()) {
    return unexpected(lmdb_error_with_context("upsert_entities_batch commit", rc));
  }
  return {};
}

bool LmdbBackend::update_display_name(std::string_view entity_id, std::string_view new_display) {
  auto txn = require_env().begin_write();
  if (!txn) {
    log_warn(kLmdbLogTarget, "update_display_name: {}", lmdb_error_text(txn.error()));
    return false;
  }
  auto entity = read_entity_record(*txn, dbs.entities, entity_id);
  if (!entity) {
    (void)txn->commit();
    return false;
  }
  entity->display_name = std::string(new_display);
  if (const int rc = txn->put(dbs.entities, entity_id, encode_record(*entity))) {
    log_warn(kLmdbLogTarget, "update_display_name put failed for {}: {}", entity_id,
             lmdb_error_text(rc));
    return false;
  }
  // The old name's tokens stay in text_idx, so the old name still finds the
  // entity; the id's tokens were put when it was created.
  for (const std::string& token : distinct_search_tokens({new_display})) {
    (void)txn->put(dbs.text_idx, token, entity_id);
  }
  if (const int rc = txn->commit()) {
    log_warn(kLmdbLogTarget, "update_display_name commit failed for {}: {}", entity_id,
             lmdb_error_text(rc));
    return false;
  }
  return true;
}

}  // namespace quorix

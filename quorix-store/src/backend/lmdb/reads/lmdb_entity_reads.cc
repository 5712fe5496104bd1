// Entity reads: get_entity, list_entities, count_entities,
// get_entities_batch. Each runs in one read transaction and answers a
// storage failure with the empty result; entries that cannot be read or
// decoded are passed over.
#include <lmdb.h>

#include <algorithm>

#include "backend/lmdb/env/lmdb_cursor.h"
#include "backend/lmdb/layout/lmdb_dup_collect.h"
#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/reads/lmdb_entity_lookup.h"
#include "model/records/record_codec.h"

namespace quorix {
namespace {

// One page of the views that `next_view` yields (none at the end): the first
// `offset` are skipped, then at most `limit` (0: all) are taken. Offset counts
// only what next_view yields, so filtered-out entities never use it up, and
// the walk stops as soon as the page is full.
template <typename NextView>
std::vector<EntityView> collect_page(NextView next_view, uint64_t offset, uint64_t limit) {
  for (uint64_t skipped = 0; skipped < offset; ++skipped) {
    if (!next_view()) return {};
  }
  std::vector<EntityView> page;
  while (limit == 0 || page.size() < limit) {
    auto view = next_view();
    if (!view) break;
    page.push_back(std::move(*view));
  }
  return page;
}

bool is_utf8(std::string_view bytes) { return !utf8_error(bytes); }

}  // namespace

std::optional<EntityView> LmdbBackend::entity_view_min_claims(const lmdb::Txn& txn,
                                                              std::string_view entity_id,
                                                              uint64_t min_claims) const {
  auto entity = read_entity_record(txn, dbs.entities, entity_id);
  if (!entity) return std::nullopt;
  const uint64_t claims = entity_claim_count(txn, dbs.entity_claims_idx, entity_id);
  if (claims < min_claims) return std::nullopt;
  return EntityView::from_entity(*entity, claims);
}

std::optional<EntityView> LmdbBackend::get_entity(std::string_view entity_id) const {
  auto txn = require_env().begin_read();
  if (!txn) return std::nullopt;
  return entity_view_min_claims(*txn, entity_id, 0);
}

std::vector<EntityView> LmdbBackend::list_entities(const std::optional<std::string>& entity_type,
                                                   uint64_t min_claims, uint64_t offset,
                                                   uint64_t limit) const {
  auto txn = require_env().begin_read();
  if (!txn) return {};
  if (entity_type) {
    // Ids under the type come in byte order, like the keys of entities.
    const std::vector<std::string> ids =
        collect_dup_strings(*txn, dbs.entity_type_idx, *entity_type);
    size_t next_id = 0;
    return collect_page(
        [&]() -> std::optional<EntityView> {
          while (next_id < ids.size()) {
            if (auto view = entity_view_min_claims(*txn, ids[next_id++], min_claims)) return view;
          }
          return std::nullopt;
        },
        offset, limit);
  }
  auto cursor = lmdb::Cursor::open(*txn, dbs.entities);
  if (!cursor) return {};
  bool first_step = true;
  return collect_page(
      [&]() -> std::optional<EntityView> {
        lmdb::Entry entry;
        for (;;) {
          const int rc = first_step ? cursor->first(entry) : cursor->next(entry);
          first_step = false;
          if (rc != 0) return std::nullopt;
          if (!is_utf8(entry.key)) continue;
          auto entity = decode_entity_data(entry.value);
          if (!entity) continue;
          const uint64_t claims = entity_claim_count(*txn, dbs.entity_claims_idx, entry.key);
          if (claims >= min_claims) return EntityView::from_entity(*entity, claims);
        }
      },
      offset, limit);
}

uint64_t LmdbBackend::count_entities(const std::optional<std::string>& entity_type,
                                     uint64_t min_claims) const {
  auto txn = require_env().begin_read();
  if (!txn) return 0;
  // No count reads an entity record: an id listed under its type counts even
  // when its record is missing or does not decode.
  auto enough_claims = [&](std::string_view entity_id) {
    return entity_claim_count(*txn, dbs.entity_claims_idx, entity_id) >= min_claims;
  };
  if (entity_type) {
    const std::vector<std::string> ids =
        collect_dup_strings(*txn, dbs.entity_type_idx, *entity_type);
    if (min_claims == 0) return ids.size();
    return static_cast<uint64_t>(std::count_if(ids.begin(), ids.end(), enough_claims));
  }
  if (min_claims == 0) {
    MDB_stat stat;
    return txn->stat(dbs.entities, stat) == 0 ? stat.ms_entries : 0;
  }
  auto cursor = lmdb::Cursor::open(*txn, dbs.entities);
  if (!cursor) return 0;
  uint64_t count = 0;
  lmdb::Entry entry;
  for (int rc = cursor->first(entry); rc == 0; rc = cursor->next(entry)) {
    if (is_utf8(entry.key) && enough_claims(entry.key)) ++count;
  }
  return count;
}

EntityTypesAndNames LmdbBackend::get_entities_batch(std::span<const std::string> entity_ids) const {
  auto txn = require_env().begin_read();
  if (!txn) return {};
  EntityTypesAndNames found;
  found.reserve(entity_ids.size());
  for (const std::string& entity_id : entity_ids) {
    if (auto entity = read_entity_record(*txn, dbs.entities, entity_id)) {
      found.try_emplace(std::move(entity->id), std::move(entity->entity_type),
                        std::move(entity->display_name));
    }
  }
  return found;
}

}  // namespace quorix

// Bulk ingest: insert_bulk and upsert_entities_batch. Both read all their
// input first (convert_bulk.h), so a bad entity or row writes nothing, then
// call the store with the interpreter lock held and the exclusive borrow.
//
// insert_bulk upserts the given entities (only when there are any), then
// gives every claim endpoint the type and display name of the given entity,
// else of the stored one (looked up in one call, ids sorted and distinct),
// else the type "entity" and the id as its name; such an endpoint gets no
// entity record. All claims then go to the store in one batch; the result
// is the number it inserted. The method's timestamp only stamps created
// entities: each claim keeps its row's own.
//
// upsert_entities_batch is the first phase of a two-phase load: it always
// calls the store, also for an empty dict (so a read-only store refuses
// it), and returns the number of entries given.
#include <Python.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "borrow.h"
#include "convert_bulk.h"
#include "method_call.h"

namespace quorix::py {
namespace {

constexpr Param kInsertBulkParams[] = {{"entities"}, {"claim_rows"}, {"timestamp"}};
constexpr Param kUpsertEntitiesBatchParams[] = {{"entities"}, {"timestamp"}};

struct EndpointNames {
  std::string_view entity_type;
  std::string_view display_name;
};

// Views into the given entities and the stored ones, which outlive it.
using EndpointLookup = std::unordered_map<std::string_view, EndpointNames>;

EndpointLookup lookup_given(const std::vector<BulkEntity>& entities) {
  EndpointLookup lookup;
  lookup.reserve(entities.size());
  for (const BulkEntity& entity : entities) {
    lookup.insert_or_assign(entity.entity_id, EndpointNames{entity.entity_type, entity.display_name});
  }
  return lookup;
}

// The endpoint ids the lookup lacks, sorted and distinct.
std::vector<std::string> missing_endpoints(const std::vector<BulkClaimRow>& rows,
                                           const EndpointLookup& lookup) {
  std::vector<std::string> missing;
  for (const BulkClaimRow& row : rows) {
    for (const std::string* id : {&row.subject_id, &row.object_id}) {
      if (!lookup.contains(*id)) missing.push_back(*id);
    }
  }
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  return missing;
}

EntityRef endpoint(std::string id, const EndpointLookup& lookup) {
  EntityRef ref;
  if (auto found = lookup.find(id); found != lookup.end()) {
    ref.entity_type = found->second.entity_type;
    ref.display_name = found->second.display_name;
  } else {
    ref.entity_type = "entity";
    ref.display_name = id;
  }
  ref.id = std::move(id);
  return ref;
}

Claim bulk_row_to_claim(BulkClaimRow&& row, const EndpointLookup& lookup) {
  Claim claim;
  claim.claim_id = std::move(row.claim_id);
  claim.content_id = std::move(row.content_id);
  claim.subject = endpoint(std::move(row.subject_id), lookup);
  claim.predicate = PredicateRef{std::move(row.predicate_id), std::move(row.predicate_type)};
  claim.object = endpoint(std::move(row.object_id), lookup);
  claim.confidence = row.confidence;
  claim.provenance.source_type = std::move(row.source_type);
  claim.provenance.source_id = std::move(row.source_id);
  claim.timestamp = row.timestamp;
  return claim;
}

bool upsert_entities(Store& store, const std::vector<BulkEntity>& entities, int64_t timestamp) {
  StoreResult<void> upserted = store.upsert_entities_batch(entities, timestamp);
  if (!upserted) raise_store_error(PyExc_RuntimeError, upserted.error());
  return upserted.has_value();
}

PyObject* insert_bulk(PyObject* self, const ArgReader& in) {
  ExclusiveBorrow borrow(self);
  PyObject* entities_dict = nullptr;
  PyObject* rows_list = nullptr;
  int64_t timestamp = 0;
  if (!borrow || !in.dict(0, entities_dict) || !in.list(1, rows_list) || !in.i64(2, timestamp)) {
    return nullptr;
  }
  std::vector<BulkEntity> entities;
  std::vector<BulkClaimRow> rows;
  if (!bulk_entities_from_dict(entities_dict, entities) || !bulk_rows_from_list(rows_list, rows)) {
    return nullptr;
  }
  Store& store = borrow.store();
  if (!entities.empty() && !upsert_entities(store, entities, timestamp)) return nullptr;
  EndpointLookup lookup = lookup_given(entities);
  // Ids given in `entities` are never looked up: the caller's names win.
  const std::vector<std::string> missing = missing_endpoints(rows, lookup);
  EntityTypesAndNames stored;
  if (!missing.empty()) stored = store.get_entities_batch(missing);
  for (const auto& [id, type_and_name] : stored) {
    lookup.emplace(id, EndpointNames{type_and_name.first, type_and_name.second});
  }
  std::vector<Claim> claims;
  claims.reserve(rows.size());
  for (BulkClaimRow& row : rows) claims.push_back(bulk_row_to_claim(std::move(row), lookup));
  return PyLong_FromUnsignedLongLong(store.insert_claims_batch(std::move(claims)));
}

PyObject* upsert_entities_batch(PyObject* self, const ArgReader& in) {
  ExclusiveBorrow borrow(self);
  PyObject* entities_dict = nullptr;
  int64_t timestamp = 0;
  if (!borrow || !in.dict(0, entities_dict) || !in.i64(1, timestamp)) return nullptr;
  std::vector<BulkEntity> entities;
  if (!bulk_entities_from_dict(entities_dict, entities) ||
      !upsert_entities(borrow.store(), entities, timestamp)) {
    return nullptr;
  }
  return PyLong_FromSize_t(entities.size());
}

constexpr MethodKind kInstance = MethodKind::Instance;

}  // namespace

const MethodRow kInsertBulk{
    "insert_bulk", kInstance, bound_method<kInsertBulk, insert_bulk>, kInsertBulkParams,
    "Batch-insert entities and claims from pre-computed Python data.\n"
    "\n"
    "Accepts the same tuple formats used by `_ingest_append_direct`:\n"
    "- entities: {entity_id: (entity_type, display_name, ext_ids_json)}\n"
    "- claim_rows: list of 16-element tuples matching bulk loader format\n"
    "\n"
    "This avoids constructing Python Claim dataclass objects per row,\n"
    "extracting all data in one pass then inserting without GIL.\n"
    "\n"
    "Returns the number of claims inserted."};
const MethodRow kUpsertEntitiesBatch{
    "upsert_entities_batch", kInstance, bound_method<kUpsertEntitiesBatch, upsert_entities_batch>,
    kUpsertEntitiesBatchParams,
    "Register entities in the store without inserting claims.\n"
    "\n"
    "Used as Phase 1 of two-phase bulk loading: register entities first,\n"
    "then call insert_bulk with entities={} \u2014 Kova resolves display names\n"
    "from the store's own indexes.\n"
    "\n"
    "Accepts the same dict format as insert_bulk:\n"
    "  {entity_id: (entity_type, display_name, ext_ids_json)}"};

}  // namespace quorix::py

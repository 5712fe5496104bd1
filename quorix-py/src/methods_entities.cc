// The entity methods of KovaStore: get_entity, upsert_entity, count_entities,
// list_entities, search_entities and update_display_name. Each makes one
// Store call with the interpreter lock held; the writes take the exclusive
// borrow, the reads the shared one.
//
// None of the Store's entity operations reports an error, so neither do
// these: upsert_entity returns None also when a read-only store ignores it
// or the store refuses the entity (an empty id, a type LMDB cannot key;
// the store logs the refusal).
#include <Python.h>

#include <optional>
#include <string>
#include <utility>

#include "borrow.h"
#include "convert_claim.h"
#include "method_call.h"

namespace quorix::py {
namespace {

constexpr Param kEntityIdParams[] = {{"entity_id"}};
// Only entity_id and entity_type are required. display_name defaults to the empty string,
// external_ids to None and timestamp to 0.
constexpr Param kUpsertEntityParams[] = {{"entity_id"},
                                         {"entity_type"},
                                         {"display_name", ""},
                                         {"external_ids", kNoneDefault},
                                         {"timestamp", int64_t{0}}};
constexpr Param kCountEntitiesParams[] = {{"entity_type", kNoneDefault},
                                          {"min_claims", uint64_t{0}}};
constexpr Param kListEntitiesParams[] = {{"entity_type", kNoneDefault},
                                         {"min_claims", uint64_t{0}},
                                         {"offset", uint64_t{0}},
                                         {"limit", uint64_t{0}}};
constexpr Param kSearchEntitiesParams[] = {{"query"}, {"top_k", uint64_t{10}}};
constexpr Param kUpdateDisplayNameParams[] = {{"entity_id"}, {"new_display"}};

// count_entities and list_entities hand the store an optional std::string, so the borrowed view is
// copied here. An empty optional stays empty.
std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

PyObject* get_entity(PyObject* self, const ArgReader& in) {
  SharedBorrow borrow(self);
  std::string_view entity_id;
  if (!borrow || !in.text(0, entity_id)) return nullptr;
  std::optional<EntityView> entity = borrow.store().get_entity(entity_id);
  // An unknown entity gives None, not an exception.
  if (!entity) Py_RETURN_NONE;
  return entity_to_dict(*entity);
}

// The map lives until the store call is over.
void upsert_entity_forward(Store& store, std::string_view entity_id,
                           std::string_view entity_type, std::string_view display_name,
                           std::optional<TextMap> external_ids, int64_t timestamp) {
  // The store call returns nothing that this code reads, so upsert_entity cannot tell whether the
  // entity was written.
  store.upsert_entity(entity_id, entity_type, display_name, external_ids, timestamp);
}

PyObject* upsert_entity(PyObject* self, const ArgReader& in) {
  ExclusiveBorrow borrow(self);
  std::string_view entity_id;
  std::string_view entity_type;
  std::string_view display_name;
  std::optional<TextMap> external_ids;
  int64_t timestamp = 0;
  // external_ids is read with optional_text_map, so None leaves the optional empty.
  if (!borrow || !in.text(0, entity_id) || !in.text(1, entity_type) ||
      !in.text(2, display_name) || !in.optional_text_map(3, external_ids) ||
      !in.i64(4, timestamp)) {
    return nullptr;
  }
  // The map is moved into the forwarding function, whose parameter keeps it alive for the store
  // call.
  upsert_entity_forward(borrow.store(), entity_id, entity_type, display_name,
                        std::move(external_ids), timestamp);
  // None is returned whenever the arguments were read, whatever the store did with the entity.
  Py_RETURN_NONE;
}

PyObject* count_entities(PyObject* self, const ArgReader& in) {
  SharedBorrow borrow(self);
  std::optional<std::string_view> entity_type;
  uint64_t min_claims = 0;
  if (!borrow || !in.optional_text(0, entity_type) || !in.u64(1, min_claims)) return nullptr;
  // The std::string made by owned is a temporary that lives until the end of this full expression,
  // so it outlives count_entities.
  return PyLong_FromUnsignedLongLong(borrow.store().count_entities(owned(entity_type), min_claims));
}

// The type filter is taken by const reference, and the store result is converted while that
// reference is still valid.
PyObject* list_entities_body(const Store& store, const std::optional<std::string>& entity_type,
                             uint64_t min_claims, uint64_t offset, uint64_t limit) {
  return entities_to_list(store.list_entities(entity_type, min_claims, offset, limit));
}

PyObject* list_entities(PyObject* self, const ArgReader& in) {
  SharedBorrow borrow(self);
  std::optional<std::string_view> entity_type;
  uint64_t min_claims = 0;
  uint64_t offset = 0;
  uint64_t limit = 0;
  if (!borrow || !in.optional_text(0, entity_type) || !in.u64(1, min_claims) ||
      !in.u64(2, offset) || !in.u64(3, limit)) {
    return nullptr;
  }
  // The temporary from owned lives until list_entities_body has returned, including the conversion
  // to a list.
  return list_entities_body(borrow.store(), owned(entity_type), min_claims, offset, limit);
}

PyObject* search_entities(PyObject* self, const ArgReader& in) {
  SharedBorrow borrow(self);
  std::string_view query;
  uint64_t top_k = 0;
  if (!borrow || !in.text(0, query) || !in.u64(1, top_k)) return nullptr;
  // top_k defaults to 10. search_entities uses the same entities_to_list converter as
  // list_entities.
  return entities_to_list(borrow.store().search_entities(query, top_k));
}

PyObject* update_display_name(PyObject* self, const ArgReader& in) {
  ExclusiveBorrow borrow(self);
  std::string_view entity_id;
  std::string_view new_display;
  if (!borrow || !in.text(0, entity_id) || !in.text(1, new_display)) return nullptr;
  // The store's answer becomes True or False; an entity that was not updated gives False rather
  // than an error.
  return PyBool_FromLong(borrow.store().update_display_name(entity_id, new_display));
}

constexpr MethodKind kInstance = MethodKind::Instance;

}  // namespace

const MethodRow kGetEntity{"get_entity", kInstance, bound_method<kGetEntity, get_entity>,
                           kEntityIdParams, ""};
const MethodRow kUpsertEntity{"upsert_entity", kInstance,
                              bound_method<kUpsertEntity, upsert_entity>, kUpsertEntityParams,
                              ""};
const MethodRow kCountEntities{"count_entities", kInstance,
                               bound_method<kCountEntities, count_entities>,
                               kCountEntitiesParams, ""};
const MethodRow kListEntities{"list_entities", kInstance,
                              bound_method<kListEntities, list_entities>, kListEntitiesParams,
                              ""};
const MethodRow kSearchEntities{"search_entities", kInstance,
                                bound_method<kSearchEntities, search_entities>,
                                kSearchEntitiesParams, ""};
// This is the only entity row with doc text; the others pass an empty string.
const MethodRow kUpdateDisplayName{
    "update_display_name", kInstance, bound_method<kUpdateDisplayName, update_display_name>,
    kUpdateDisplayNameParams, "Update display_name for an existing entity. Returns true if updated."};

}  // namespace quorix::py

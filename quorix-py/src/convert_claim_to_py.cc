// Claim and entity records to new Python dicts (see convert_claim.h).
#include "convert_claim.h"

#include <string_view>

#include "gc_pause.h"
#include "py_names.h"
#include "py_ref.h"

namespace quorix::py {
namespace {

PyRef text(std::string_view value) {
  return PyRef::steal(
      PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), nullptr));
}

PyRef optional_text(const std::optional<std::string>& value) {
  return value ? text(*value) : PyRef::borrow(Py_None);
}

PyRef text_list(const std::vector<std::string>& values) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return list;
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyRef item = text(values[i]);
    if (!item) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return list;
}

PyRef text_dict(const TextMap& map) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return dict;
  for (const auto& [key, value] : map) {
    PyRef key_object = text(key);
    PyRef value_object = text(value);
    if (!key_object || !value_object ||
        PyDict_SetItem(dict.get(), key_object.get(), value_object.get()) < 0) {
      return {};
    }
  }
  return dict;
}

// Inserts `value` under `key`; false (exception set) when either failed.
bool put(PyObject* dict, PyObject* key, PyRef value) {
  return value && PyDict_SetItem(dict, key, value.get()) == 0;
}

PyRef entity_ref_dict(const EntityRef& entity) {
  const Names& n = names();
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict || !put(dict.get(), n.id, text(entity.id)) ||
      !put(dict.get(), n.entity_type, text(entity.entity_type)) ||
      !put(dict.get(), n.display_name, text(entity.display_name)) ||
      !put(dict.get(), n.external_ids, text_dict(entity.external_ids))) {
    return {};
  }
  return dict;
}

PyRef predicate_dict(const PredicateRef& predicate) {
  const Names& n = names();
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict || !put(dict.get(), n.id, text(predicate.id)) ||
      !put(dict.get(), n.predicate_type, text(predicate.predicate_type))) {
    return {};
  }
  return dict;
}

PyRef provenance_dict(const Provenance& p) {
  const Names& n = names();
  PyRef dict = PyRef::steal(PyDict_New());
  PyObject* d = dict.get();
  if (!dict || !put(d, n.source_type, text(p.source_type)) ||
      !put(d, n.source_id, text(p.source_id)) || !put(d, n.method, optional_text(p.method)) ||
      !put(d, n.chain, text_list(p.chain)) ||
      !put(d, n.model_version, optional_text(p.model_version)) ||
      !put(d, n.organization, optional_text(p.organization)) ||
      !put(d, n.project, optional_text(p.project)) ||
      !put(d, n.agent_id, optional_text(p.agent_id)) ||
      !put(d, n.source_version, optional_text(p.source_version)) ||
      !put(d, n.labels, text_dict(p.labels))) {
    return {};
  }
  return dict;
}

// The payload data is kept as compact JSON text already, so it is handed
// out as it is.
PyRef payload_dict(const std::optional<ClaimPayload>& payload) {
  if (!payload) return PyRef::borrow(Py_None);
  const Names& n = names();
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict || !put(dict.get(), n.schema_ref, text(payload->schema_ref)) ||
      !put(dict.get(), n.data_json, text(payload->data_json))) {
    return {};
  }
  return dict;
}

}  // namespace

PyObject* claim_to_dict(const Claim& claim) {
  const Names& n = names();
  PyRef dict = PyRef::steal(PyDict_New());
  PyObject* d = dict.get();
  if (!dict || !put(d, n.claim_id, text(claim.claim_id)) ||
      !put(d, n.content_id, text(claim.content_id)) ||
      !put(d, n.subject, entity_ref_dict(claim.subject)) ||
      !put(d, n.predicate, predicate_dict(claim.predicate)) ||
      !put(d, n.object, entity_ref_dict(claim.object)) ||
      !put(d, n.confidence, PyRef::steal(PyFloat_FromDouble(claim.confidence))) ||
      !put(d, n.provenance, provenance_dict(claim.provenance)) ||
      !put(d, n.payload, payload_dict(claim.payload)) ||
      !put(d, n.timestamp, PyRef::steal(PyLong_FromLongLong(claim.timestamp))) ||
      !put(d, n.status, text(claim_status_name(claim.status))) ||
      !put(d, n.namespace_, text(claim.namespace_)) ||
      !put(d, n.expires_at, PyRef::steal(PyLong_FromLongLong(claim.expires_at)))) {
    return nullptr;
  }
  return dict.release();
}

PyObject* entity_to_dict(const EntityView& entity) {
  const Names& n = names();
  PyRef dict = PyRef::steal(PyDict_New());
  PyObject* d = dict.get();
  if (!dict || !put(d, n.id, text(entity.id)) || !put(d, n.name, text(entity.display_name)) ||
      !put(d, n.entity_type, text(entity.entity_type)) ||
      !put(d, n.external_ids, text_dict(entity.external_ids)) ||
      !put(d, n.claim_count, PyRef::steal(PyLong_FromUnsignedLongLong(entity.claim_count)))) {
    return nullptr;
  }
  return dict.release();
}

PyObject* texts_to_list(const std::vector<std::string>& texts) {
  return text_list(texts).release();
}

PyObject* claims_to_list(std::vector<Claim> claims) {
  const GcPause pause;
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(claims.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < claims.size(); ++i) {
    const Claim converted = std::move(claims[i]);
    PyObject* dict = claim_to_dict(converted);
    if (dict == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), dict);
  }
  return list.release();
}

PyObject* entities_to_list(const std::vector<EntityView>& entities) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(entities.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < entities.size(); ++i) {
    PyObject* dict = entity_to_dict(entities[i]);
    if (dict == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), dict);
  }
  return list.release();
}

}  // namespace quorix::py

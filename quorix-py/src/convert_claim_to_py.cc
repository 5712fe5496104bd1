// Claim and entity records to new Python dicts (see convert_claim.h).
#include "convert_claim.h"

#include <algorithm>
#include <initializer_list>
#include <new>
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

template <typename List>
PyRef text_list(const List& values) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return list;
  Py_ssize_t i = 0;
  for (std::string_view value : values) {
    PyRef item = text(value);
    if (!item) return {};
    PyList_SET_ITEM(list.get(), i++, item.release());
  }
  return list;
}

template <typename Map>
PyRef text_dict(const Map& map) {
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

// Dicts holding the keys of a claim dict and of its provenance dict, in
// order, each with None. A copy has a table sized for every key at once,
// where inserting the keys into a new dict would grow its table twice; the
// values are then replaced in place, keeping the key order.
struct DictShapes {
  PyObject* claim;
  PyObject* provenance;
};

PyObject* dict_shape(std::initializer_list<PyObject*> keys) {
  PyObject* shape = PyDict_New();
  if (shape == nullptr) throw std::bad_alloc();
  for (PyObject* key : keys) {
    if (PyDict_SetItem(shape, key, Py_None) < 0) {
      PyErr_Clear();
      Py_DECREF(shape);
      throw std::bad_alloc();
    }
  }
  return shape;
}

// Made on first use, with the interpreter lock held, like names().
const DictShapes& shapes() {
  static const DictShapes made = [] {
    const Names& n = names();
    return DictShapes{
        dict_shape({n.claim_id, n.content_id, n.subject, n.predicate, n.object, n.confidence,
                    n.provenance, n.payload, n.timestamp, n.status, n.namespace_,
                    n.expires_at}),
        dict_shape({n.source_type, n.source_id, n.method, n.chain, n.model_version,
                    n.organization, n.project, n.agent_id, n.source_version, n.labels})};
  }();
  return made;
}

// The fields whose values tend to repeat from one claim to the next (the
// claims of one entity share their subject).
enum class Repeated {
  SubjectId, SubjectName, SubjectType, ObjectId, ObjectName, ObjectType, PredicateId,
  PredicateType, SourceType, SourceId, Method,
  ModelVersion, Organization, Project, AgentId, SourceVersion, SchemaRef, Namespace, Count
};

// Makes the str values of claim dicts. Over a list of claims, a field that
// holds the same text as in the claim before shares that claim's str
// instead of decoding the text again.
class TextMaker {
 public:
  PyRef repeated(Repeated field, std::string_view value) {
    Last& last = last_[static_cast<size_t>(field)];
    if (!last.object || last.text != value) {
      last.object = text(value);
      if (!last.object) return {};
      last.text.assign(value);
    }
    return PyRef::borrow(last.object.get());
  }

  template <typename Text>
  PyRef repeated(Repeated field, const std::optional<Text>& value) {
    return value ? repeated(field, std::string_view(*value)) : PyRef::borrow(Py_None);
  }

  // A new list of the chain's strs; a chain equal to the one before shares
  // its strs.
  template <typename List>
  PyRef chain(const List& links) {
    if (!last_chain_.object || !std::equal(links.begin(), links.end(), last_chain_.links.begin(),
                                           last_chain_.links.end())) {
      last_chain_.object = text_list(links);
      if (!last_chain_.object) return {};
      last_chain_.links.clear();
      for (std::string_view link : links) last_chain_.links.emplace_back(link);
    }
    return PyRef::steal(PyList_GetSlice(last_chain_.object.get(), 0, PY_SSIZE_T_MAX));
  }

  // The seven status names, made once per list.
  PyRef status(ClaimStatus status) {
    PyRef& name = status_[static_cast<size_t>(status)];
    if (!name) name = text(claim_status_name(status));
    return PyRef::borrow(name.get());
  }

 private:
  struct Last {
    std::string text;
    PyRef object;
  };
  struct LastChain {
    std::vector<std::string> links;
    PyRef object;
  };
  Last last_[static_cast<size_t>(Repeated::Count)];
  LastChain last_chain_;
  PyRef status_[kClaimStatusCount];
};

// The repeated fields of the claim's subject or object.
struct EntityFields {
  Repeated id, display_name, entity_type;
};
constexpr EntityFields kSubjectFields{Repeated::SubjectId, Repeated::SubjectName,
                                      Repeated::SubjectType};
constexpr EntityFields kObjectFields{Repeated::ObjectId, Repeated::ObjectName,
                                     Repeated::ObjectType};

// The claim dict of a Claim or of a ClaimView: both have the same fields,
// with texts, optional texts, lists and maps that read alike.
template <typename Entity>
PyRef entity_ref_dict(TextMaker& texts, const Entity& entity, const EntityFields& fields) {
  const Names& n = names();
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict || !put(dict.get(), n.id, texts.repeated(fields.id, entity.id)) ||
      !put(dict.get(), n.entity_type, texts.repeated(fields.entity_type, entity.entity_type)) ||
      !put(dict.get(), n.display_name, texts.repeated(fields.display_name, entity.display_name)) ||
      !put(dict.get(), n.external_ids, text_dict(entity.external_ids))) {
    return {};
  }
  return dict;
}

template <typename Predicate>
PyRef predicate_dict(TextMaker& texts, const Predicate& predicate) {
  const Names& n = names();
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict || !put(dict.get(), n.id, texts.repeated(Repeated::PredicateId, predicate.id)) ||
      !put(dict.get(), n.predicate_type,
           texts.repeated(Repeated::PredicateType, predicate.predicate_type))) {
    return {};
  }
  return dict;
}

template <typename Provenance>
PyRef provenance_dict(TextMaker& texts, const Provenance& p) {
  const Names& n = names();
  PyRef dict = PyRef::steal(PyDict_Copy(shapes().provenance));
  PyObject* d = dict.get();
  if (!dict || !put(d, n.source_type, texts.repeated(Repeated::SourceType, p.source_type)) ||
      !put(d, n.source_id, texts.repeated(Repeated::SourceId, p.source_id)) ||
      !put(d, n.method, texts.repeated(Repeated::Method, p.method)) ||
      !put(d, n.chain, texts.chain(p.chain)) ||
      !put(d, n.model_version, texts.repeated(Repeated::ModelVersion, p.model_version)) ||
      !put(d, n.organization, texts.repeated(Repeated::Organization, p.organization)) ||
      !put(d, n.project, texts.repeated(Repeated::Project, p.project)) ||
      !put(d, n.agent_id, texts.repeated(Repeated::AgentId, p.agent_id)) ||
      !put(d, n.source_version, texts.repeated(Repeated::SourceVersion, p.source_version)) ||
      !put(d, n.labels, text_dict(p.labels))) {
    return {};
  }
  return dict;
}

// The payload data is kept as compact JSON text already, so it is handed
// out as it is.
template <typename Payload>
PyRef payload_dict(TextMaker& texts, const std::optional<Payload>& payload) {
  if (!payload) return PyRef::borrow(Py_None);
  const Names& n = names();
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict || !put(dict.get(), n.schema_ref, texts.repeated(Repeated::SchemaRef, payload->schema_ref)) ||
      !put(dict.get(), n.data_json, text(payload->data_json))) {
    return {};
  }
  return dict;
}

// `status` is the one to show, which for a stored claim of the in-memory
// store may differ from the claim's own.
template <typename AnyClaim>
PyObject* claim_dict(TextMaker& texts, const AnyClaim& claim, ClaimStatus status) {
  const Names& n = names();
  PyRef dict = PyRef::steal(PyDict_Copy(shapes().claim));
  PyObject* d = dict.get();
  if (!dict || !put(d, n.claim_id, text(claim.claim_id)) ||
      !put(d, n.content_id, text(claim.content_id)) ||
      !put(d, n.subject, entity_ref_dict(texts, claim.subject, kSubjectFields)) ||
      !put(d, n.predicate, predicate_dict(texts, claim.predicate)) ||
      !put(d, n.object, entity_ref_dict(texts, claim.object, kObjectFields)) ||
      !put(d, n.confidence, PyRef::steal(PyFloat_FromDouble(claim.confidence))) ||
      !put(d, n.provenance, provenance_dict(texts, claim.provenance)) ||
      !put(d, n.payload, payload_dict(texts, claim.payload)) ||
      !put(d, n.timestamp, PyRef::steal(PyLong_FromLongLong(claim.timestamp))) ||
      !put(d, n.status, texts.status(status)) ||
      !put(d, n.namespace_, texts.repeated(Repeated::Namespace, claim.namespace_)) ||
      !put(d, n.expires_at, PyRef::steal(PyLong_FromLongLong(claim.expires_at)))) {
    return nullptr;
  }
  return dict.release();
}

}  // namespace

PyObject* claim_to_dict(const Claim& claim) {
  TextMaker texts;
  return claim_dict(texts, claim, claim.status);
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
  TextMaker texts;
  for (std::size_t i = 0; i < claims.size(); ++i) {
    const Claim converted = std::move(claims[i]);
    PyObject* dict = claim_dict(texts, converted, converted.status);
    if (dict == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), dict);
  }
  return list.release();
}

namespace {

// The items of `rows`, each made by `to_dict(texts, row)`.
template <typename Rows, typename ToDict>
PyObject* rows_to_list(Rows& rows, ToDict to_dict) {
  const GcPause pause;
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(rows.size())));
  if (!list) return nullptr;
  TextMaker texts;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    PyObject* dict = to_dict(texts, rows[i]);
    if (dict == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), dict);
  }
  return list.release();
}

// (dict, depth), taking over the dict; null when the dict is null (its
// exception stays set, and nothing more is made) or the tuple fails.
PyObject* at_depth(PyObject* dict, uint64_t depth) {
  const PyRef claim = PyRef::steal(dict);
  if (!claim) return nullptr;
  const PyRef level = PyRef::steal(PyLong_FromUnsignedLongLong(depth));
  if (!level) return nullptr;
  return PyTuple_Pack(2, claim.get(), level.get());
}

}  // namespace

PyObject* claims_at_depth_to_list(ClaimAtDepthRows rows) {
  if (auto* decoded = std::get_if<std::vector<ClaimAtDepth>>(&rows)) {
    return rows_to_list(*decoded, [](TextMaker& texts, ClaimAtDepth& row) {
      const ClaimAtDepth converted = std::move(row);
      return at_depth(claim_dict(texts, converted.first, converted.first.status),
                      converted.second);
    });
  }
  return rows_to_list(std::get<ShownClaimsAtDepth>(rows),
                      [](TextMaker& texts, const std::pair<ShownClaim, uint64_t>& row) {
                        const auto& [shown, depth] = row;
                        return at_depth(claim_dict(texts, *shown.claim, shown.status), depth);
                      });
}

PyObject* claim_rows_to_list(const ClaimRows& rows) {
  if (const auto* records = std::get_if<ClaimRecords>(&rows)) {
    return rows_to_list(*records, [](TextMaker& texts, const ClaimView& claim) {
      return claim_dict(texts, claim, claim.status);
    });
  }
  return rows_to_list(std::get<ShownClaims>(rows),
                      [](TextMaker& texts, const ShownClaim& shown) {
                        return claim_dict(texts, *shown.claim, shown.status);
                      });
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

// The metadata methods of KovaStore: register_predicate,
// register_payload_schema, register_vocabulary and their three readers.
//
// Constraints and schemas cross as JSON: in through the host's json.dumps
// and the store's strict parser (a parse failure raises ValueError with the
// parser's text and registers nothing), out as compact text through
// json.loads, one call per entry. So 2.0 comes back a float, tuples come
// back lists and object keys come back in ascending byte order.
//
// register_vocabulary takes a dict of str to sequences of str; anything else
// raises TypeError naming `vocab` and leaves the registered vocabulary as it
// was. Registrations take the exclusive borrow, readers the shared one, for
// the whole call, including the host's json calls. A read-only store drops
// registrations.
#include <Python.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "borrow.h"
#include "convert_claim.h"
#include "method_call.h"
#include "model/records/json.h"
#include "py_json.h"
#include "py_ref.h"

namespace quorix::py {
namespace {

constexpr Param kPredicateParams[] = {{"predicate_id"}, {"constraints"}};
constexpr Param kSchemaParams[] = {{"schema_id"}, {"schema"}};
constexpr Param kVocabularyParams[] = {{"namespace"}, {"vocab"}};

using TextListMap = std::unordered_map<std::string, std::vector<std::string>>;

// The object as Python's json.dumps writes it, parsed strictly.
std::optional<JsonValue> json_value_from_py(PyObject* value) {
  std::string text;
  if (!py_json_dumps(value, text)) return std::nullopt;
  auto parsed = parse_json(text);
  if (!parsed) {
    PyErr_SetString(PyExc_ValueError, parsed.error().c_str());
    return std::nullopt;
  }
  return std::move(*parsed);
}

using RegisterJson = void (Store::*)(std::string, const JsonValue&);

// The id is converted before the value is looked at.
PyObject* register_json(PyObject* self, const ArgReader& in, RegisterJson register_value) {
  ExclusiveBorrow borrow(self);
  std::string_view id;
  if (!borrow || !in.text(0, id)) return nullptr;
  std::optional<JsonValue> value = json_value_from_py(in.any(1));
  if (!value) return nullptr;
  (borrow.store().*register_value)(std::string(id), *value);
  Py_RETURN_NONE;
}

PyObject* register_predicate(PyObject* self, const ArgReader& in) {
  return register_json(self, in, &Store::register_predicate);
}

PyObject* register_payload_schema(PyObject* self, const ArgReader& in) {
  return register_json(self, in, &Store::register_payload_schema);
}

// Every entry must convert, also those under keys that are never read. The
// items are copied first: converting a sequence may run Python code that
// changes the dict.
bool to_text_list_map(PyObject* value, TextListMap& out) {
  PyRef items = PyRef::steal(PyDict_Items(value));
  if (!items) return false;
  TextListMap map;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* item = PyList_GET_ITEM(items.get(), i);
    std::string key;
    std::vector<std::string> texts;
    if (!to_text(PyTuple_GET_ITEM(item, 0), key) ||
        !to_text_list(PyTuple_GET_ITEM(item, 1), texts)) {
      return false;
    }
    map.insert_or_assign(std::move(key), std::move(texts));
  }
  out = std::move(map);
  return true;
}

std::vector<std::string> take_list(TextListMap& map, const std::string& key) {
  auto found = map.find(key);
  if (found == map.end()) return {};
  return std::move(found->second);
}

// The vocabulary of argument `index`, or none with the named error set.
std::optional<Vocabulary> vocabulary_from_py(const ArgReader& in, std::size_t index) {
  PyObject* value = nullptr;
  if (!in.dict(index, value)) return std::nullopt;
  TextListMap map;
  if (!to_text_list_map(value, map)) {
    in.name_failure(index);
    return std::nullopt;
  }
  return Vocabulary{take_list(map, "entity_types"), take_list(map, "predicate_types"),
                    take_list(map, "source_types")};
}

PyObject* register_vocabulary(PyObject* self, const ArgReader& in) {
  ExclusiveBorrow borrow(self);
  std::string_view ns;
  if (!borrow || !in.text(0, ns)) return nullptr;
  std::optional<Vocabulary> vocabulary = vocabulary_from_py(in, 1);
  if (!vocabulary) return nullptr;
  borrow.store().register_vocabulary(std::string(ns), std::move(*vocabulary));
  Py_RETURN_NONE;
}

// Takes over `value`, a new reference or null after a failure.
bool set_item(PyObject* dict, const std::string& key, PyObject* value) {
  PyRef owned_value = PyRef::steal(value);
  if (!owned_value) return false;
  PyRef key_object = PyRef::steal(
      PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size())));
  return key_object && PyDict_SetItem(dict, key_object.get(), owned_value.get()) == 0;
}

PyObject* vocabulary_to_dict(const Vocabulary& vocabulary) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict || !set_item(dict.get(), "entity_types", texts_to_list(vocabulary.entity_types)) ||
      !set_item(dict.get(), "predicate_types", texts_to_list(vocabulary.predicate_types)) ||
      !set_item(dict.get(), "source_types", texts_to_list(vocabulary.source_types))) {
    return nullptr;
  }
  return dict.release();
}

PyObject* get_registered_vocabularies(PyObject* self) {
  SharedBorrow borrow(self);
  if (!borrow) return nullptr;
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [ns, vocabulary] : borrow.store().get_registered_vocabularies()) {
    if (!set_item(dict.get(), ns, vocabulary_to_dict(vocabulary))) return nullptr;
  }
  return dict.release();
}

PyObject* json_values_to_dict(const std::unordered_map<std::string, JsonValue>& values) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [id, value] : values) {
    if (!set_item(dict.get(), id, py_json_loads(print_json(value)))) return nullptr;
  }
  return dict.release();
}

PyObject* get_predicate_constraints(PyObject* self) {
  SharedBorrow borrow(self);
  if (!borrow) return nullptr;
  return json_values_to_dict(borrow.store().get_predicate_constraints());
}

PyObject* get_payload_schemas(PyObject* self) {
  SharedBorrow borrow(self);
  if (!borrow) return nullptr;
  return json_values_to_dict(borrow.store().get_payload_schemas());
}

constexpr MethodKind kInstance = MethodKind::Instance;

}  // namespace

const MethodRow kRegisterVocabulary{"register_vocabulary", kInstance,
                                    bound_method<kRegisterVocabulary, register_vocabulary>,
                                    kVocabularyParams, ""};
const MethodRow kRegisterPredicate{"register_predicate", kInstance,
                                   bound_method<kRegisterPredicate, register_predicate>,
                                   kPredicateParams, ""};
const MethodRow kRegisterPayloadSchema{
    "register_payload_schema", kInstance,
    bound_method<kRegisterPayloadSchema, register_payload_schema>, kSchemaParams, ""};
const MethodRow kGetRegisteredVocabularies{"get_registered_vocabularies", kInstance,
                                           plain_method<get_registered_vocabularies>, ""};
const MethodRow kGetPredicateConstraints{"get_predicate_constraints", kInstance,
                                         plain_method<get_predicate_constraints>, ""};
const MethodRow kGetPayloadSchemas{"get_payload_schemas", kInstance,
                                   plain_method<get_payload_schemas>, ""};

}  // namespace quorix::py

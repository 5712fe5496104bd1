// Python claim objects to Claim records (see convert_claim.h).
#include "convert_claim.h"

#include <string>
#include <string_view>
#include <utility>

#include "arg_convert.h"
#include "errors.h"
#include "model/base/nul_text.h"
#include "model/records/json.h"
#include "py_json.h"
#include "py_json_value.h"
#include "py_names.h"
#include "py_ref.h"

namespace quorix::py {
namespace {

PyRef read(PyObject* object, PyObject* name) {
  return PyRef::steal(PyObject_GetAttr(object, name));
}

bool read_text(PyObject* object, PyObject* name, std::string& out) {
  PyRef value = read(object, name);
  return value && to_text(value.get(), out);
}

// The text of a str, or false with no exception left set. Fields that fall
// back to a default test the kind first: building the conversion TypeError
// only to discard it cost more than the rest of the field's conversion, and
// None is the common value of optional fields.
bool text_or_nothing(PyObject* value, std::string& out) {
  if (!PyUnicode_Check(value)) return false;
  if (to_text(value, out)) return true;
  PyErr_Clear();  // a str that has no UTF-8 form
  return false;
}

// The read must succeed; a value that is not text gives the empty text.
bool read_text_or_empty(PyObject* object, PyObject* name, std::string& out) {
  PyRef value = read(object, name);
  if (!value) return false;
  if (!text_or_nothing(value.get(), out)) out.clear();
  return true;
}

// The read must succeed; a value that is not text gives no value.
bool read_optional_text(PyObject* object, PyObject* name, std::optional<std::string>& out) {
  PyRef value = read(object, name);
  if (!value) return false;
  std::string text;
  if (text_or_nothing(value.get(), text)) {
    out = std::move(text);
  } else {
    out.reset();
  }
  return true;
}

bool read_entity(PyObject* claim, PyObject* name, EntityRef& out) {
  const Names& n = names();
  PyRef entity = read(claim, name);
  if (!entity || !read_text(entity.get(), n.id, out.id) ||
      !read_text(entity.get(), n.entity_type, out.entity_type) ||
      !read_text_or_empty(entity.get(), n.display_name, out.display_name)) {
    return false;
  }
  PyRef external_ids = read(entity.get(), n.external_ids);
  if (!external_ids) return false;
  out.external_ids = extract_external_ids(external_ids.get());
  return true;
}

bool read_predicate(PyObject* claim, PredicateRef& out) {
  const Names& n = names();
  PyRef predicate = read(claim, n.predicate);
  return predicate && read_text(predicate.get(), n.id, out.id) &&
         read_text(predicate.get(), n.predicate_type, out.predicate_type);
}

bool read_provenance(PyObject* claim, Provenance& out) {
  const Names& n = names();
  PyRef provenance = read(claim, n.provenance);
  if (!provenance) return false;
  PyObject* p = provenance.get();
  if (!read_text(p, n.source_type, out.source_type) ||
      !read_text(p, n.source_id, out.source_id) || !read_optional_text(p, n.method, out.method)) {
    return false;
  }
  PyRef chain = read(p, n.chain);
  if (!chain) return false;
  if (chain.get() == Py_None || !to_text_list(chain.get(), out.chain)) {
    PyErr_Clear();
    out.chain.clear();
  }
  if (!read_optional_text(p, n.model_version, out.model_version) ||
      !read_optional_text(p, n.organization, out.organization) ||
      !read_optional_text(p, n.project, out.project) ||
      !read_optional_text(p, n.agent_id, out.agent_id) ||
      !read_optional_text(p, n.source_version, out.source_version)) {
    return false;
  }
  // Labels may be missing altogether.
  PyRef labels = read(p, n.labels);
  if (!labels || !PyDict_Check(labels.get()) || !to_text_map(labels.get(), out.labels)) {
    PyErr_Clear();
    out.labels.clear();
  }
  return true;
}

bool read_payload(PyObject* claim, std::optional<ClaimPayload>& out) {
  const Names& n = names();
  PyRef payload = read(claim, n.payload);
  if (!payload) return false;
  if (payload.get() == Py_None) return true;
  std::string schema_ref;
  if (!read_text(payload.get(), n.schema_ref, schema_ref)) return false;
  PyRef data = read(payload.get(), n.data);
  if (!data) return false;
  JsonValue value;
  if (py_to_json_value(data.get(), value)) {
    out = ClaimPayload::from_value(std::move(schema_ref), value);
    return true;
  }
  std::string text;
  if (!py_json_dumps(data.get(), text)) return false;
  // json.dumps writes NaN and Infinity, which are not JSON; the strict
  // parser refuses them along with over-deep nesting.
  auto parsed = parse_json(text);
  if (!parsed) {
    PyErr_Format(PyExc_ValueError, "invalid payload JSON: %s", parsed.error().c_str());
    return false;
  }
  out = ClaimPayload::from_value(std::move(schema_ref), *parsed);
  return true;
}

bool read_status(PyObject* claim, ClaimStatus& out) {
  const Names& n = names();
  PyRef status = read(claim, n.status);
  if (!status) return false;
  PyRef value = read(status.get(), n.value);
  std::string_view text;
  if (!value || !to_text(value.get(), text)) return false;
  auto parsed = parse_claim_status(text);
  if (!parsed) {
    // Escaped as the status writers write it: %s would end at a NUL.
    PyErr_Format(PyExc_ValueError, "invalid claim status: %s", escape_nul(parsed.error()).c_str());
    return false;
  }
  out = *parsed;
  return true;
}

// Missing or of the wrong kind: the empty text.
std::string read_namespace(PyObject* claim) {
  std::string text;
  PyRef value = read(claim, names().namespace_);
  if (!value) PyErr_Clear();
  if (!value || !text_or_nothing(value.get(), text)) text.clear();
  return text;
}

// Missing or not a 64-bit integer: 0.
int64_t read_expires_at(PyObject* claim) {
  int64_t expires_at = 0;
  PyRef value = read(claim, names().expires_at);
  if (value && value.get() == Py_None) return 0;
  if (!value || !to_i64(value.get(), expires_at)) {
    PyErr_Clear();
    expires_at = 0;
  }
  return expires_at;
}

// A dict whose values are not all str: str() of each value, in dict order.
TextMap lenient_text_map(PyObject* dict) {
  TextMap map;
  const Py_ssize_t size = PyDict_GET_SIZE(dict);
  Py_ssize_t remaining = size;
  Py_ssize_t position = 0;
  PyObject* key;
  PyObject* value;
  while (true) {
    if (PyDict_GET_SIZE(dict) != size) {
      throw BindingFault{"dictionary changed size during iteration"};
    }
    if (remaining == -1) throw BindingFault{"dictionary keys changed during iteration"};
    if (!PyDict_Next(dict, &position, &key, &value)) break;
    --remaining;
    // str() may run code that drops the dict's own references to both.
    PyRef held_key = PyRef::borrow(key);
    PyRef held_value = PyRef::borrow(value);
    std::string key_text;
    std::string value_text;
    PyRef printed;
    if (!to_text(held_key.get(), key_text) ||
        !(printed = PyRef::steal(PyObject_Str(held_value.get()))) ||
        !to_text(printed.get(), value_text)) {
      PyErr_Clear();
      continue;
    }
    map.insert_or_assign(std::move(key_text), std::move(value_text));
  }
  return map;
}

}  // namespace

bool claim_from_py(PyObject* object, Claim& claim) {
  const Names& n = names();
  PyRef confidence;
  PyRef timestamp;
  if (!read_text(object, n.claim_id, claim.claim_id) ||
      !read_text(object, n.content_id, claim.content_id) ||
      !(confidence = read(object, n.confidence)) || !to_f64(confidence.get(), claim.confidence) ||
      !(timestamp = read(object, n.timestamp)) || !to_i64(timestamp.get(), claim.timestamp) ||
      !read_entity(object, n.subject, claim.subject) || !read_predicate(object, claim.predicate) ||
      !read_entity(object, n.object, claim.object) ||
      !read_provenance(object, claim.provenance) || !read_payload(object, claim.payload) ||
      !read_status(object, claim.status)) {
    return false;
  }
  claim.namespace_ = read_namespace(object);
  claim.expires_at = read_expires_at(object);
  return true;
}

TextMap extract_external_ids(PyObject* value) {
  if (value == Py_None) return {};
  TextMap strict;
  if (to_text_map(value, strict)) return strict;
  PyErr_Clear();
  if (!PyDict_Check(value)) return {};
  return lenient_text_map(value);
}

}  // namespace quorix::py

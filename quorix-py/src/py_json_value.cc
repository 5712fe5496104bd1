/*
 * Walks a Python value recursively and builds a JsonValue from exact built-in scalars and
 * containers. convert dispatches on type and recurses through convert_items for lists and tuples
 * and through the dict loop for dicts, adding one to depth per container level. Any refusal
 * returns false at once, so out may hold a partly built value.
 */
#include "py_json_value.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace quorix::py {
namespace {

// Well under the parser's nesting limit: deeper data takes the checked path.
constexpr int kMaxDepth = 64;

// Declared ahead because convert_items and convert call each other.
bool convert(PyObject* value, JsonValue& out, int depth);

// `sequence` is a list or a tuple.
bool convert_items(PyObject* sequence, JsonValue& out, int depth) {
  // Reads the item array of the list or tuple in place, without building a new sequence; only
  // exact lists and tuples reach here.
  PyObject* const* items = PySequence_Fast_ITEMS(sequence);
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(sequence);
  out = JsonValue::array();
  for (Py_ssize_t i = 0; i < size; ++i) {
    JsonValue item;
    if (!convert(items[i], item, depth)) return false;
    out.push_back(std::move(item));
  }
  return true;
}

// Nothing here runs Python code (only exact built-in types are read), so a
// container cannot change while it is walked.
bool convert(PyObject* value, JsonValue& out, int depth) {
  if (value == Py_None) {
    out = nullptr;
    return true;
  }
  // True and False are singletons, so identity picks them out; PyLong_CheckExact would not match
  // them, since their type is bool.
  if (value == Py_True || value == Py_False) {
    out = value == Py_True;
    return true;
  }
  if (PyUnicode_CheckExact(value)) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value, &size);
    if (text == nullptr) {
      PyErr_Clear();
      return false;
    }
    out = std::string(text, static_cast<size_t>(size));
    return true;
  }
  if (PyLong_CheckExact(value)) {
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow == 0) {
      // Non-negatives are stored unsigned and negatives signed, so each number has one
      // representation: 5 becomes uint64 5 and -5 becomes int64 -5.
      if (number >= 0) {
        out = static_cast<uint64_t>(number);
      } else {
        out = static_cast<int64_t>(number);
      }
      return true;
    }
    // Below the int64 minimum there is no 64-bit form. Above the int64 maximum, 2**63 is retried
    // as unsigned and fits, while 2**64 overflows again and is refused.
    if (overflow < 0) return false;
    const unsigned long long unsigned_number = PyLong_AsUnsignedLongLong(value);
    if (PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    out = static_cast<uint64_t>(unsigned_number);
    return true;
  }
  if (PyFloat_CheckExact(value)) {
    const double number = PyFloat_AS_DOUBLE(value);
    if (!std::isfinite(number)) return false;
    out = number;
    return true;
  }
  // Checked only after the scalars, so a scalar at depth 64 still converts. Containers at depths 0
  // to 63 are walked, so the 65th nested list is refused.
  if (depth == kMaxDepth) return false;
  if (PyList_CheckExact(value) || PyTuple_CheckExact(value)) {
    return convert_items(value, out, depth + 1);
  }
  if (PyDict_CheckExact(value)) {
    out = JsonValue::object();
    Py_ssize_t position = 0;
    PyObject* key;
    PyObject* item;
    while (PyDict_Next(value, &position, &key, &item)) {
      // A non-str key is refused here rather than stringified, which leaves the decision to
      // json.dumps's path.
      if (!PyUnicode_CheckExact(key)) return false;
      Py_ssize_t size = 0;
      const char* text = PyUnicode_AsUTF8AndSize(key, &size);
      if (text == nullptr) {
        PyErr_Clear();
        return false;
      }
      JsonValue converted;
      if (!convert(item, converted, depth + 1)) return false;
      // Dict keys are distinct, so each assignment adds a new member.
      out[std::string(text, static_cast<size_t>(size))] = std::move(converted);
    }
    return true;
  }
  return false;
}

}  // namespace

bool py_to_json_value(PyObject* value, JsonValue& out) { return convert(value, out, 0); }

}  // namespace quorix::py

/*
 * Converts analytics values between Python and C++. A dict keyed by pairs of predicate strings
 * becomes a PredicateComposition, and prediction rows and betweenness scores go back out as a list
 * of tuples and a dict. Each Python object stays in a PyRef until it is handed to its container.
 * An early return on any failure therefore drops what was built so far and leaves that failure's
 * exception set.
 */
#include "convert_analytics.h"

#include <string>
#include <string_view>
#include <utility>

#include "arg_convert.h"
#include "py_ref.h"

namespace quorix::py {
namespace {

PyRef text(std::string_view value) {
  // Invalid UTF-8 yields null with UnicodeDecodeError set, so callers test the result.
  return PyRef::steal(
      PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), nullptr));
}

PyRef prediction_tuple(const CausalPrediction& row) {
  // All six items are made before the tuple, so one failure releases the others through their
  // PyRefs. The tuple order is target id, predicate, supporting, opposing, is_gap, intermediaries.
  PyRef items[] = {text(row.target_id),
                   text(row.predicate),
                   PyRef::steal(PyLong_FromUnsignedLongLong(row.supporting)),
                   PyRef::steal(PyLong_FromUnsignedLongLong(row.opposing)),
                   PyRef::steal(PyBool_FromLong(row.is_gap)),
                   PyRef::steal(PyLong_FromUnsignedLongLong(row.intermediaries))};
  for (const PyRef& item : items) {
    if (!item) return {};
  }
  PyRef tuple = PyRef::steal(PyTuple_New(std::size(items)));
  if (!tuple) return {};
  for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(std::size(items)); ++i) {
    // SET_ITEM steals its reference, so release() hands ownership to the tuple.
    PyTuple_SET_ITEM(tuple.get(), i, items[i].release());
  }
  return tuple;
}

}  // namespace

bool to_predicate_composition(PyObject* value, PredicateComposition& out) {
  if (!PyDict_Check(value)) {
    set_cannot_convert(value, "PyDict");
    return false;
  }
  // Reading tuples of str runs no Python code, so the dict cannot change
  // during this walk.
  PredicateComposition composition;
  composition.reserve(static_cast<size_t>(PyDict_GET_SIZE(value)));
  Py_ssize_t position = 0;
  PyObject* key;
  PyObject* composed;
  while (PyDict_Next(value, &position, &key, &composed)) {
    if (!PyTuple_Check(key)) {
      set_cannot_convert(key, "PyTuple");
      return false;
    }
    // The key must have exactly two items. Example: a 3-tuple gives "expected tuple of length 2,
    // but got tuple of length 3".
    if (PyTuple_GET_SIZE(key) != 2) {
      PyErr_Format(PyExc_ValueError, "expected tuple of length %d, but got tuple of length %zd",
                   2, PyTuple_GET_SIZE(key));
      return false;
    }
    PredicatePair pair;
    std::string composed_text;
    if (!to_text(PyTuple_GET_ITEM(key, 0), pair.first) ||
        !to_text(PyTuple_GET_ITEM(key, 1), pair.second) || !to_text(composed, composed_text)) {
      return false;
    }
    // If two keys give the same pair, the later one in dict order wins.
    composition.insert_or_assign(std::move(pair), std::move(composed_text));
  }
  out = std::move(composition);
  return true;
}

PyObject* predictions_to_list(const std::vector<CausalPrediction>& rows) {
  // The list starts with null slots and each is filled in turn. A failure part way drops the
  // partly filled list.
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(rows.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < rows.size(); ++i) {
    PyRef tuple = prediction_tuple(rows[i]);
    if (!tuple) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), tuple.release());
  }
  return list.release();
}

PyObject* scores_to_dict(const BetweennessScores& scores) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [entity_id, score] : scores) {
    PyRef key = text(entity_id);
    if (!key) return nullptr;
    PyRef value = PyRef::steal(PyFloat_FromDouble(score));
    // PyDict_SetItem does not steal its arguments, so key and value drop their own references at
    // the end of each pass.
    if (!value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
  }
  return dict.release();
}

}  // namespace quorix::py

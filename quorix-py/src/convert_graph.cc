/*
 * Builds the Python results of the alias and graph queries: str sets from unordered_sets of ids,
 * lists of fixed-size tuples for closure rows and causal edges, and a dict mapping each entity id
 * to a set of neighbour ids. Tuples are filled slot by slot through put, which stops at the first
 * failed item. Lists and dicts own their part-built contents through PyRef until release(), so a
 * failure leaves only the Python exception.
 */
#include "convert_graph.h"

#include <string_view>
#include <utility>

#include "convert_claim.h"
#include "py_ref.h"

namespace quorix::py {
namespace {

PyRef text(std::string_view value) {
  return PyRef::steal(
      PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), nullptr));
}

// Puts `item` into slot `index` of a new tuple; false when making the item
// failed. Items are made one at a time, so none is made with an exception
// already set.
bool put(PyObject* tuple, Py_ssize_t index, PyRef item) {
  if (!item) return false;
  PyTuple_SET_ITEM(tuple, index, item.release());
  return true;
}

// PyLong_FromSize_t keeps the full size_t range of a closure depth without narrowing.
PyRef integer(size_t value) { return PyRef::steal(PyLong_FromSize_t(value)); }
PyRef real(double value) { return PyRef::steal(PyFloat_FromDouble(value)); }

// A list of `make_item(row)` for each row, in order.
template <class Rows, class MakeItem>
PyObject* list_of(Rows& rows, MakeItem make_item) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(rows.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    PyRef item = make_item(rows[i]);
    if (!item) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return list.release();
}

PyRef set_of(const std::unordered_set<std::string>& texts) {
  // PySet_Add does not steal the item, so each str is released after its pass, and an empty PyRef
  // on failure drops the part-filled set. The unordered_set's iteration order does not matter to
  // the resulting set.
  PyRef set = PyRef::steal(PySet_New(nullptr));
  if (!set) return set;
  for (const std::string& value : texts) {
    PyRef item = text(value);
    if (!item || PySet_Add(set.get(), item.get()) < 0) return {};
  }
  return set;
}

}  // namespace

PyObject* texts_to_set(const std::unordered_set<std::string>& texts) {
  return set_of(texts).release();
}

PyObject* closure_to_list(const std::vector<ClosureEntry>& rows) {
  return list_of(rows, [](const ClosureEntry& row) {
    PyRef tuple = PyRef::steal(PyTuple_New(4));
    // The || chain short-circuits, so slots after a failed item are never made. For a row with
    // depth 2 and confidence 0.5, the tuple is (target, predicate, 2, 0.5).
    if (!tuple || !put(tuple.get(), 0, text(row.target_entity_id)) ||
        !put(tuple.get(), 1, text(row.composed_predicate)) ||
        !put(tuple.get(), 2, integer(row.depth)) || !put(tuple.get(), 3, real(row.confidence))) {
      return PyRef();
    }
    return tuple;
  });
}

PyObject* causal_edges_to_list(const std::vector<CausalEdge>& edges) {
  return list_of(edges, [](const CausalEdge& edge) {
    PyRef tuple = PyRef::steal(PyTuple_New(3));
    if (!tuple || !put(tuple.get(), 0, text(edge.target_entity_id)) ||
        !put(tuple.get(), 1, text(edge.predicate_id)) ||
        !put(tuple.get(), 2, real(edge.confidence))) {
      return PyRef();
    }
    return tuple;
  });
}

PyObject* adjacency_to_dict(const AdjacencyList& adjacency) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [entity_id, neighbours] : adjacency) {
    PyRef key = text(entity_id);
    if (!key) return nullptr;
    PyRef value = set_of(neighbours);
    if (!value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
  }
  return dict.release();
}

}  // namespace quorix::py

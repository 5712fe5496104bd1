/*
 * Turns the store's count maps, analytics rows and stats into new Python objects. Each public
 * function allocates its container first, fills it through small makers for str, int and float,
 * and hands back ownership with release() only once every slot is filled. Every maker returns an
 * owning PyRef that is empty when the C API failed, and each step checks that before the next one
 * runs. A failure therefore leaves its exception set, and the half-built container is dropped by
 * its PyRef.
 */
#include "convert_counts.h"

#include <string_view>

#include "convert_claim.h"
#include "py_ref.h"

namespace quorix::py {
namespace {

// Strict decoding: a key or id that is not valid UTF-8 makes this empty with UnicodeDecodeError
// set, and the caller then gives up.
PyRef text(std::string_view value) {
  return PyRef::steal(
      PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), nullptr));
}
PyRef integer(uint64_t value) { return PyRef::steal(PyLong_FromUnsignedLongLong(value)); }
PyRef real(double value) { return PyRef::steal(PyFloat_FromDouble(value)); }

// A new tuple of what each maker gives, made in order; empty as soon as one
// fails, so that none is called with an exception already set.
template <class... Makers>
PyRef tuple_of(Makers... makers) {
  PyRef tuple = PyRef::steal(PyTuple_New(sizeof...(makers)));
  if (!tuple) return tuple;
  Py_ssize_t index = 0;
  // A fold over && calls the makers left to right and stops at the first empty result. For makers
  // giving "p1" and 3, slots 0 and 1 are filled and the result is ("p1", 3).
  const bool made = ([&] {
    PyRef item = makers();
    if (!item) return false;
    PyTuple_SET_ITEM(tuple.get(), index++, item.release());
    return true;
  }() && ...);
  return made ? std::move(tuple) : PyRef();
}

// A list of `make_item(row)` for each row, in order.
template <class Row, class MakeItem>
PyObject* list_of(const std::vector<Row>& rows, MakeItem make_item) {
  // PyList_New gives a list of the final length with empty slots, so each item is stored by index;
  // an early return drops the part-filled list through its PyRef.
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(rows.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < rows.size(); ++i) {
    PyRef item = make_item(rows[i]);
    if (!item) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return list.release();
}

// An empty value means making it already failed with an exception set, so no insertion is tried.
// PyDict_SetItemString takes its own reference, and the PyRef releases ours.
bool set_item(PyObject* dict, const char* key, PyRef value) {
  return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

}  // namespace

PyObject* counts_to_dict(const CountMap& counts) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [key, count] : counts) {
    PyRef name = text(key);
    if (!name) return nullptr;
    PyRef value = integer(count);
    // PyDict_SetItem does not steal, so name and value are released at the end of each pass.
    if (!value || PyDict_SetItem(dict.get(), name.get(), value.get()) < 0) return nullptr;
  }
  return dict.release();
}

PyObject* predicate_counts_to_list(const std::vector<PredicateCount>& rows) {
  return list_of(rows, [](const PredicateCount& row) {
    return tuple_of([&] { return text(row.predicate_id); }, [&] { return integer(row.count); });
  });
}

PyObject* source_counts_to_list(const std::vector<SourceCount>& rows) {
  return list_of(rows, [](const SourceCount& row) {
    return tuple_of([&] { return text(row.source_id); }, [&] { return integer(row.count); },
                    [&] { return real(row.avg_confidence); });
  });
}

PyObject* contradictions_to_list(const std::vector<Contradiction>& rows) {
  return list_of(rows, [](const Contradiction& row) {
    return tuple_of([&] { return text(row.subject_id); }, [&] { return text(row.object_id); },
                    [&] { return integer(row.count_a); }, [&] { return integer(row.count_b); },
                    [&] { return real(row.avg_conf_a); }, [&] { return real(row.avg_conf_b); });
  });
}

PyObject* gaps_to_list(const std::vector<EntityGap>& rows) {
  return list_of(rows, [](const EntityGap& row) {
    return tuple_of([&] { return text(row.entity_id); },
                    [&] { return PyRef::steal(texts_to_list(row.missing_pred_ids)); });
  });
}

PyObject* stats_to_dict(const StoreStats& stats, std::pair<uint32_t, uint32_t> reader_slots) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return nullptr;
  PyObject* out = dict.get();
  // Each set_item's arguments are evaluated only when the one before succeeded, so no later
  // counter dict or int is made once an exception is set.
  const bool filled =
      set_item(out, "total_claims", integer(stats.total_claims)) &&
      set_item(out, "entity_count", integer(stats.entity_count)) &&
      set_item(out, "entity_types", PyRef::steal(counts_to_dict(stats.entity_types))) &&
      set_item(out, "predicate_types", PyRef::steal(counts_to_dict(stats.predicate_types))) &&
      set_item(out, "source_types", PyRef::steal(counts_to_dict(stats.source_types))) &&
      set_item(out, "reader_slots_used", integer(reader_slots.first)) &&
      set_item(out, "reader_slots_max", integer(reader_slots.second));
  return filled ? dict.release() : nullptr;
}

}  // namespace quorix::py

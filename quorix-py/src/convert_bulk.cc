/*
 * Reads the bulk ingest input, an entity dict and a list of claim rows, into vectors of plain
 * records. Each public function fills a local vector and moves it into `out` only after every item
 * has converted, so a failure leaves `out` untouched. Entities go through bulk_entity_from_item.
 * Rows go through bulk_row_from_py, which reads fixed positions with read_position.
 */
#include "convert_bulk.h"

#include <utility>

#include "arg_convert.h"
#include "model/records/json.h"
#include "py_ref.h"

namespace quorix::py {
namespace {

// Reading str and tuple items runs no Python code, so the dict cannot change
// during the walk and borrowed references stay valid.
bool bulk_entity_from_item(PyObject* key, PyObject* value, BulkEntity& out) {
  if (!to_text(key, out.entity_id)) return false;
  if (!PyTuple_Check(value)) {
    set_cannot_convert(value, "PyTuple");
    return false;
  }
  std::string_view texts[3];
  for (Py_ssize_t i = 0; i < 3; ++i) {
    // A tuple shorter than three gives null here with IndexError set.
    PyObject* item = PyTuple_GetItem(value, i);
    if (item == nullptr || !to_text(item, texts[i])) return false;
  }
  out.entity_type.assign(texts[0]);
  out.display_name.assign(texts[1]);
  out.external_ids = external_ids_from_json(texts[2]);
  return true;
}

template <class T, class Convert>
bool read_position(PyObject* row, Py_ssize_t position, T& out, Convert convert) {
  // PySequence_GetItem returns a new reference, which PyRef owns, and it may run the row's own
  // __getitem__ code.
  PyRef item = PyRef::steal(PySequence_GetItem(row, position));
  return item && convert(item.get(), out);
}

bool read_text_position(PyObject* row, Py_ssize_t position, std::string& out) {
  return read_position(row, position, out,
                       [](PyObject* item, std::string& text) { return to_text(item, text); });
}

bool bulk_row_from_py(PyObject* row, BulkClaimRow& out) {
  // The && chain stops at the first failed field. Positions 9 to 13 and anything past 14 are never
  // read.
  return read_text_position(row, 0, out.subject_id) &&
         read_text_position(row, 1, out.object_id) && read_text_position(row, 2, out.claim_id) &&
         read_text_position(row, 3, out.content_id) &&
         read_text_position(row, 4, out.predicate_id) &&
         read_text_position(row, 5, out.predicate_type) &&
         read_position(row, 6, out.confidence, to_f64) &&
         read_text_position(row, 7, out.source_type) &&
         read_text_position(row, 8, out.source_id) &&
         read_position(row, 14, out.timestamp, to_i64);
}

}  // namespace

TextMap external_ids_from_json(std::string_view text) {
  // This skips the parser for the two most common empty forms.
  if (text.empty() || text == "{}") return {};
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return {};
  TextMap map;
  for (auto& [key, value] : parsed->items()) {
    // A single non-string value empties the whole map, not only that entry.
    if (!value.is_string()) return {};
    map.emplace(key, std::move(value.get_ref<std::string&>()));
  }
  return map;
}

bool bulk_entities_from_dict(PyObject* dict, std::vector<BulkEntity>& out) {
  std::vector<BulkEntity> entities;
  entities.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(dict)));
  Py_ssize_t position = 0;
  PyObject* key;
  PyObject* value;
  while (PyDict_Next(dict, &position, &key, &value)) {
    // The record is added before it is filled. On failure it is dropped along with the local
    // vector.
    if (!bulk_entity_from_item(key, value, entities.emplace_back())) return false;
  }
  out = std::move(entities);
  return true;
}

bool bulk_rows_from_list(PyObject* list, std::vector<BulkClaimRow>& out) {
  const Py_ssize_t initial_size = PyList_GET_SIZE(list);
  std::vector<BulkClaimRow> rows;
  rows.reserve(static_cast<std::size_t>(initial_size));
  // Both lengths are checked because converting a row may run Python code that shrinks the list.
  for (Py_ssize_t i = 0; i < initial_size && i < PyList_GET_SIZE(list); ++i) {
    // The held reference keeps the row alive even if the list drops it during conversion.
    PyRef row = PyRef::borrow(PyList_GET_ITEM(list, i));
    if (!bulk_row_from_py(row.get(), rows.emplace_back())) return false;
  }
  out = std::move(rows);
  return true;
}

}  // namespace quorix::py

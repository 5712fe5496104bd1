// The input of bulk ingest read from Python into plain records in one pass,
// without a Python object per claim.
//
// Entities dict: {entity_id: (entity_type, display_name, ext_ids_json)},
// a dict (or subclass) of str to tuples (or subclasses) of at least three
// str; items past the third are never read. ext_ids_json that is not a JSON
// object of strings gives no external ids, without an error: a damaged
// cross-reference must not stop a load.
//
// Claim rows: a list of indexable rows (documented as 16-tuples) read at
// positions 0-8 and 14 (see BulkClaimRow); the others may hold anything.
//
// Both stop at the first failure with the Python exception as raised (the
// conversion TypeError with "PyString" or "PyTuple", IndexError for a short
// tuple or row, the interpreter's float or integer errors), not naming the
// argument. Reading a row may run Python code that changes the list: rows
// are read while the index is below both the length at the start and the
// current length.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/records/bulk_entity.h"
#include "model/records/claim.h"

namespace quorix::py {

struct BulkClaimRow {
  std::string subject_id;      // position 0
  std::string object_id;       // 1
  std::string claim_id;        // 2
  std::string content_id;      // 3
  std::string predicate_id;    // 4
  std::string predicate_type;  // 5
  std::string source_type;     // 7
  std::string source_id;       // 8
  double confidence = 0.0;     // 6, any object with a float value
  int64_t timestamp = 0;       // 14
};

// Empty text, "{}" and anything but a JSON object of strings: an empty map.
TextMap external_ids_from_json(std::string_view text);

// In the dict's order. False with the Python exception set.
bool bulk_entities_from_dict(PyObject* dict, std::vector<BulkEntity>& out);

// In the list's order. False with the Python exception set.
bool bulk_rows_from_list(PyObject* list, std::vector<BulkClaimRow>& out);

}  // namespace quorix::py

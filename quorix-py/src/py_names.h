// Interned attribute names and dict keys, made once, so that reading a
// claim object and building a claim dict never builds a name string.
#pragma once

#include <Python.h>

namespace quorix::py {

struct Names {
  PyObject* agent_id;
  PyObject* chain;
  PyObject* claim_count;
  PyObject* claim_id;
  PyObject* confidence;
  PyObject* content_id;
  PyObject* data;
  PyObject* data_json;
  PyObject* display_name;
  PyObject* dumps;
  PyObject* entity_type;
  PyObject* expires_at;
  PyObject* external_ids;
  PyObject* id;
  PyObject* labels;
  PyObject* loads;
  PyObject* method;
  PyObject* model_version;
  PyObject* name;
  PyObject* namespace_;  // "namespace"
  PyObject* object;
  PyObject* organization;
  PyObject* payload;
  PyObject* predicate;
  PyObject* predicate_type;
  PyObject* project;
  PyObject* provenance;
  PyObject* schema_ref;
  PyObject* source_id;
  PyObject* source_type;
  PyObject* source_version;
  PyObject* status;
  PyObject* subject;
  PyObject* timestamp;
  PyObject* value;
};

// Made on first use (with the interpreter lock held); throws std::bad_alloc
// when a name cannot be made.
const Names& names();

}  // namespace quorix::py

/*
 * Calls the host's json.dumps or json.loads, looked up by interned name on every call, on one
 * argument; it hands back a new reference or the converted string.
 */
#include "py_json.h"

#include "arg_convert.h"
#include "py_names.h"
#include "py_ref.h"

namespace quorix::py {
namespace {

// The import and the attribute lookup both report failure as an empty PyRef with the exception
// set. The module reference is dropped on return, and the function keeps its own reference.
PyRef json_function(PyObject* name) {
  PyRef json = PyRef::steal(PyImport_ImportModule("json"));
  if (!json) return {};
  return PyRef::steal(PyObject_GetAttr(json.get(), name));
}

}  // namespace

bool py_json_dumps(PyObject* value, std::string& out) {
  PyRef dumps = json_function(names().dumps);
  if (!dumps) return false;
  PyRef printed = PyRef::steal(PyObject_CallOneArg(dumps.get(), value));
  return printed && to_text(printed.get(), out);
}

PyObject* py_json_loads(std::string_view text) {
  PyRef loads = json_function(names().loads);
  if (!loads) return nullptr;
  PyRef text_object = PyRef::steal(
      PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!text_object) return nullptr;
  return PyObject_CallOneArg(loads.get(), text_object.get());
}

}  // namespace quorix::py

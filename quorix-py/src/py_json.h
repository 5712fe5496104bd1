// JSON through the host's own json module, so that Python objects are
// written and read exactly as Python code itself would: dumps with its
// defaults (non-ASCII escaped, tuples as arrays, non-str keys as strings,
// NaN and the infinities as bare words the strict parser later refuses),
// loads of one text. The module is imported through the module cache on
// every call. Its exceptions pass through unchanged; a dumps result that is
// not a str fails with the conversion TypeError.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

namespace quorix::py {

// False with the Python exception set.
bool py_json_dumps(PyObject* value, std::string& out);

// A new reference, or null with the Python exception set.
PyObject* py_json_loads(std::string_view text);

}  // namespace quorix::py

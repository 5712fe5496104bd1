// Entry points made from method bodies. A body does the method's own work:
// take its borrow, convert its arguments in order (through the ArgReader),
// call the store and convert the result. The entry point around it runs the
// entry guard (errors.h) and, for methods with parameters, binds the call
// against the parameters of the method's row first.
//
//   const MethodRow kGetClaim{"get_claim", MethodKind::Instance,
//                             bound_method<kGetClaim, get_claim>, kParams, "doc"};
#pragma once

#include <Python.h>

#include "arg_binder.h"
#include "arg_convert.h"
#include "errors.h"
#include "method_table.h"

namespace quorix::py {

using BoundBody = PyObject* (*)(PyObject* self, const ArgReader& in);
using PlainBody = PyObject* (*)(PyObject* self);

template <const MethodRow& row, BoundBody body>
PyObject* bound_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
  return run_entry([&]() -> PyObject* {
    BoundArgs bound;
    if (!bind_arguments(row.name, row.params, args, nargs, kwnames, bound)) return nullptr;
    return body(self, ArgReader(row.params, bound));
  });
}

template <PlainBody body>
PyObject* plain_method(PyObject* self, PyObject*) {
  return run_entry([&]() -> PyObject* { return body(self); });
}

}  // namespace quorix::py

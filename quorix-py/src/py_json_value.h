// Python values straight to JSON values, for the common shapes of payload
// data: dicts with str keys, lists, tuples, str, int, float, bool and None,
// each of exactly that type. The value built is the one json.dumps followed
// by the strict parser builds (py_json.h, model/json.h), without printing
// and parsing a text in between. Anything else (another type, a float that
// is not finite, an int beyond 64 bits, a str without a UTF-8 form, deep
// nesting) answers false with no exception set: the caller then takes the
// json module's path, which converts it or reports why not.
#pragma once

#include <Python.h>

#include "model/records/json.h"

namespace quorix::py {

bool py_to_json_value(PyObject* value, JsonValue& out);

}  // namespace quorix::py

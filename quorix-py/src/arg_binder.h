// Binds a call's positional and keyword arguments to a method's parameter
// list, driven by the list alone. Every parameter is positional-or-keyword;
// the leading parameters without a default are required.
//
// Failures raise TypeError naming "KovaStore.<method>()":
//   "... takes N positional arguments but M were given"
//   "... takes from R to N positional arguments but M were given"
//   "... got an unexpected keyword argument 'k'"
//   "... got multiple values for argument 'p'"
//   "... missing 2 required positional arguments: 'a' and 'b'"
// Values are not converted here; a parameter that was not given stays null
// and takes its default in the wrapper.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <span>

namespace quorix::py {

struct Param {
  const char* name;
  // The default as the text signature shows it; null for a required one.
  const char* default_text = nullptr;
};

using Params = std::span<const Param>;

inline constexpr std::size_t kMaxParams = 8;

// Borrowed references, one per parameter; null where nothing was given.
using BoundArgs = std::array<PyObject*, kMaxParams>;

// The fast-call form: `args` holds `nargs` positional values followed by one
// value per name in `kwnames` (which may be null).
bool bind_arguments(const char* method, Params params, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, BoundArgs& bound);

// The tuple-and-dict form of the constructor (`kwargs` may be null).
bool bind_arguments(const char* method, Params params, PyObject* args, PyObject* kwargs,
                    BoundArgs& bound);

}  // namespace quorix::py

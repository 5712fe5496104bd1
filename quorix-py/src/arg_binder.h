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
// and the ArgReader (arg_convert.h) gives the body its row's default.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

namespace quorix::py {

// The default None: the optional kinds read it as "no value".
struct NoneDefault {};
inline constexpr NoneDefault kNoneDefault{};

// A parameter's default, typed as the body reads it: the ArgReader hands it
// over unconverted and the text signature spells it (method_table.cc).
// std::monostate marks a required parameter. Write integers with their type
// (uint64_t{10}, int64_t{0}): a bare literal would pick int64_t.
using ParamDefault =
    std::variant<std::monostate, NoneDefault, bool, int64_t, uint64_t, double, std::string_view>;

struct Param {
  const char* name;
  ParamDefault default_value = {};

  constexpr bool is_required() const {
    return std::holds_alternative<std::monostate>(default_value);
  }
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

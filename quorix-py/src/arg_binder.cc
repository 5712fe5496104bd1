/*
 * Binds a call's arguments to a parameter list in three passes over one shared BoundArgs array.
 * Positionals fill slots from the start, each keyword fills the slot whose name matches, and a
 * final check reports every required slot that is still null. Both bind_arguments overloads reset
 * the array to null first, because a null slot is how the keyword pass spots a duplicate and how
 * the check spots a missing value.
 */
#include "arg_binder.h"

#include <string>

namespace quorix::py {
namespace {

std::string qualified_name(const char* method) {
  return std::string("KovaStore.") + method + "()";
}

// Counts only the leading run of parameters without a default and stops at the first one that has
// a default. Example: (a, b=1, c) gives 1.
std::size_t required_count(Params params) {
  std::size_t required = 0;
  while (required < params.size() && params[required].is_required()) ++required;
  return required;
}

bool bind_positional(const char* method, Params params, PyObject* const* values,
                     Py_ssize_t count, BoundArgs& bound) {
  const auto given = static_cast<std::size_t>(count);
  // The message gives an exact count when every parameter is required and a range otherwise.
  // Example: 3 parameters, 1 required, 4 given gives "takes from 1 to 3 positional arguments but 4
  // were given".
  if (given > params.size()) {
    const std::size_t required = required_count(params);
    const char* verb = given == 1 ? "was" : "were";
    if (required == params.size()) {
      PyErr_Format(PyExc_TypeError, "%s takes %zu positional arguments but %zu %s given",
                   qualified_name(method).c_str(), params.size(), given, verb);
    } else {
      PyErr_Format(PyExc_TypeError,
                   "%s takes from %zu to %zu positional arguments but %zu %s given",
                   qualified_name(method).c_str(), required, params.size(), given, verb);
    }
    return false;
  }
  // Here given <= params.size(), and params must not exceed kMaxParams, so every index has a slot.
  for (std::size_t i = 0; i < given; ++i) bound[i] = values[i];
  return true;
}

bool bind_keyword(const char* method, Params params, PyObject* name, PyObject* value,
                  BoundArgs& bound) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (PyUnicode_CompareWithASCIIString(name, params[i].name) != 0) continue;
    // The slot was filled by a positional or by an earlier keyword, so this is a second value.
    if (bound[i] != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'",
                   qualified_name(method).c_str(), params[i].name);
      return false;
    }
    bound[i] = value;
    return true;
  }
  // Reached only when no parameter name matched.
  PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'",
               qualified_name(method).c_str(), name);
  return false;
}

// 'a' / 'a' and 'b' / 'a', 'b', and 'c'
std::string join_names(const std::string* names, std::size_t count) {
  // Trace: 2 names give 'a' and 'b' with no comma; 3 names give 'a', then ", 'b'", then ", and
  // 'c'".
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) {
      if (count > 2) text += ",";
      text += i + 1 == count ? " and " : " ";
    }
    text += "'" + names[i] + "'";
  }
  return text;
}

bool check_required(const char* method, Params params, const BoundArgs& bound) {
  std::string missing[kMaxParams];
  std::size_t count = 0;
  const std::size_t required = required_count(params);
  // Checks every slot so that all missing names are reported in one error, not just the first.
  for (std::size_t i = 0; i < required; ++i) {
    if (bound[i] == nullptr) missing[count++] = params[i].name;
  }
  if (count == 0) return true;
  PyErr_Format(PyExc_TypeError, "%s missing %zu required positional %s: %s",
               qualified_name(method).c_str(), count, count == 1 ? "argument" : "arguments",
               join_names(missing, count).c_str());
  return false;
}

}  // namespace

bool bind_arguments(const char* method, Params params, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, BoundArgs& bound) {
  bound.fill(nullptr);
  if (!bind_positional(method, params, args, nargs, bound)) return false;
  // The value for kwnames[i] sits at args[nargs + i], after the positionals.
  const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t i = 0; i < keywords; ++i) {
    if (!bind_keyword(method, params, PyTuple_GET_ITEM(kwnames, i), args[nargs + i], bound)) {
      return false;
    }
  }
  return check_required(method, params, bound);
}

bool bind_arguments(const char* method, Params params, PyObject* args, PyObject* kwargs,
                    BoundArgs& bound) {
  bound.fill(nullptr);
  // In this form `args` is a tuple, so its item array is read directly.
  if (!bind_positional(method, params, PySequence_Fast_ITEMS(args), PyTuple_GET_SIZE(args),
                       bound)) {
    return false;
  }
  if (kwargs != nullptr) {
    Py_ssize_t position = 0;
    PyObject* name;
    PyObject* value;
    while (PyDict_Next(kwargs, &position, &name, &value)) {
      if (!bind_keyword(method, params, name, value, bound)) return false;
    }
  }
  return check_required(method, params, bound);
}

}  // namespace quorix::py

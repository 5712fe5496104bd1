// Conversions of Python values to the argument kinds of the methods, and
// ArgReader, which applies them to bound arguments in parameter order.
//
// Each to_* function returns false with a Python exception set. The
// binding's own type failures read "'<type>' object cannot be converted to
// '<target>'"; the interpreter's own conversion errors (float, integer,
// UnicodeEncodeError, OverflowError) pass through as they are.
//
// ArgReader adds the parameter name to a TypeError: "argument '<name>':
// <message>", keeping the original's cause; other exceptions pass unchanged.
// A parameter that was not given takes its row's default, unconverted. A
// default of another kind than the body reads is a bug in the row: it throws
// BindingFault, so the first call that leaves the parameter out shows it.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <variant>
#include <vector>

#include "arg_binder.h"
#include "model/records/claim.h"

namespace quorix::py {

// Raises TypeError "'<type qualname>' object cannot be converted to '<target>'".
void set_cannot_convert(PyObject* value, const char* target);

// A str (or subclass) as UTF-8. The view lives as long as the str object.
bool to_text(PyObject* value, std::string_view& out);
bool to_text(PyObject* value, std::string& out);
// As to_text, for a file-system path: a NUL would cut it short when it
// reaches the system, so one raises ValueError "embedded null character in
// path".
bool to_path(PyObject* value, std::string_view& out);
bool to_f64(PyObject* value, double& out);
bool to_u64(PyObject* value, uint64_t& out);
bool to_i64(PyObject* value, int64_t& out);
bool to_bool(PyObject* value, bool& out);
// Any sequence but a str, each item a str.
bool to_text_list(PyObject* value, std::vector<std::string>& out);
// A dict (or subclass) of str to str.
bool to_text_map(PyObject* value, TextMap& out);
// As to_text_list, with repeated items collapsed and their order dropped.
bool to_text_set(PyObject* value, std::unordered_set<std::string>& out);

class ArgReader {
 public:
  ArgReader(Params params, const BoundArgs& bound) : params_(params), bound_(bound) {}

  bool text(std::size_t index, std::string_view& out) const {
    return read(index, out, [](PyObject* v, std::string_view& o) { return to_text(v, o); });
  }
  bool path(std::size_t index, std::string_view& out) const {
    return read(index, out, to_path);
  }
  // None (given or by default) leaves `out` empty.
  bool optional_text(std::size_t index, std::optional<std::string_view>& out) const;
  bool f64(std::size_t index, double& out) const { return read(index, out, to_f64); }
  bool u64(std::size_t index, uint64_t& out) const { return read(index, out, to_u64); }
  bool i64(std::size_t index, int64_t& out) const { return read(index, out, to_i64); }
  bool boolean(std::size_t index, bool& out) const { return read(index, out, to_bool); }
  bool text_set(std::size_t index, std::unordered_set<std::string>& out) const {
    return read(index, out, to_text_set);
  }
  bool text_list(std::size_t index, std::vector<std::string>& out) const {
    return read(index, out, to_text_list);
  }
  // None (given or by default) leaves `out` empty; an empty dict gives an
  // empty map.
  bool optional_text_map(std::size_t index, std::optional<TextMap>& out) const;
  // A list or subclass, returned borrowed.
  bool list(std::size_t index, PyObject*& out) const;
  // A dict or subclass, returned borrowed.
  bool dict(std::size_t index, PyObject*& out) const;
  // As dict; None (given or by default) leaves `out` null.
  bool optional_dict(std::size_t index, PyObject*& out) const;
  // The value as given, null when it was not given.
  PyObject* any(std::size_t index) const { return bound_[index]; }

  // Adds the name of parameter `index` to the TypeError being raised.
  void name_failure(std::size_t index) const;

 private:
  // The value as given when `accepts` takes it, else the conversion
  // TypeError with `target`, named.
  bool container(std::size_t index, PyObject*& out, bool (*accepts)(PyObject*),
                 const char* target) const;

  template <class T, class Convert>
  bool read(std::size_t index, T& out, Convert convert) const {
    PyObject* value = bound_[index];
    if (value == nullptr) {
      out = default_of<T>(index);
      return true;
    }
    if (convert(value, out)) return true;
    name_failure(index);
    return false;
  }

  // The row's default of parameter `index`, as the body reads it. Lists and
  // sets have no default kind: their parameters are required, so the binder
  // has always given them.
  template <class T>
  const T& default_of(std::size_t index) const {
    if constexpr (std::is_constructible_v<ParamDefault, T>) {
      if (const T* value = std::get_if<T>(&params_[index].default_value)) return *value;
    }
    default_does_not_fit(index);
  }

  // The value given, or None when it was left out and its default is None.
  PyObject* given_or_none(std::size_t index) const;
  [[noreturn]] void default_does_not_fit(std::size_t index) const;

  Params params_;
  const BoundArgs& bound_;
};

}  // namespace quorix::py

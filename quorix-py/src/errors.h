// How failures leave the binding.
//
// - Python exceptions travel back as an empty result (see py_ref.h).
// - A StoreError becomes an exception of the class the method chose, with
//   the error's display text as its one argument.
// - Faults are C++ exceptions thrown by store code (LmdbFault, such as an
//   operation on a closed environment) or by the binding itself
//   (BindingFault). Only entry points catch them: run_entry() turns a fault
//   into PanicException (std::bad_alloc into MemoryError), after the
//   interpreter lock and the borrow have been taken back by their guards.
//   Nothing ever unwinds into the interpreter.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "model/base/store_error.h"

namespace quorix::py {

// A fault detected by the binding itself, such as a dict that changed while
// it was being converted.
struct BindingFault {
  std::string text;
};

// PanicException: derived from BaseException, made once per process.
// Null with the creation error set when it cannot be made.
PyObject* panic_exception_type();

// Sets PanicException with `text` (or a fixed text when `text` is empty).
void set_panic(std::string_view text);

// Sets `exception_class` with the store error's display text, after `prefix`.
void raise_store_error(PyObject* exception_class, const StoreError& error,
                       std::string_view prefix = {});

// Sets the Python exception for the C++ exception being handled. Call only
// from inside a catch handler.
void set_error_from_current_fault() noexcept;

// The entry step of every method, the constructor and module initialisation.
template <class Body>
PyObject* run_entry(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    set_error_from_current_fault();
    return nullptr;
  }
}

}  // namespace quorix::py

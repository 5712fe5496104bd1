/*
 * Turns binding failures into Python exceptions. Store errors and panics get a message decoded
 * with replacement, so any bytes still make a str. The current C++ exception is mapped to
 * MemoryError or PanicException by rethrowing it inside nested handlers.
 */
#include "errors.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "backend/lmdb/env/lmdb_fault.h"
#include "py_ref.h"

namespace quorix::py {
namespace {

PyRef text_object(std::string_view text) {
  // Store texts may carry bytes that are not UTF-8 (a path, for one); the
  // message must still get through.
  return PyRef::steal(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

}  // namespace

void set_panic(std::string_view text) {
  PyObject* panic = panic_exception_type();
  if (panic == nullptr) return;
  PyRef message = text_object(text.empty() ? std::string_view("panic from Kova code") : text);
  if (message) PyErr_SetObject(panic, message.get());
}

void raise_store_error(PyObject* exception_class, const StoreError& error,
                       std::string_view prefix) {
  std::string text(prefix);
  text += error.message();
  PyRef message = text_object(text);
  if (message) PyErr_SetObject(exception_class, message.get());
}

void set_error_from_current_fault() noexcept {
  try {
    try {
      // Rethrows the exception being handled so that the handlers below can tell its type;
      // std::bad_alloc comes before std::exception because it derives from it.
      throw;
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
    } catch (const LmdbFault& fault) {
      set_panic(fault.what());
    } catch (const BindingFault& fault) {
      set_panic(fault.text);
    } catch (const std::exception& error) {
      set_panic(error.what());
    } catch (...) {
      set_panic({});
    }
  } catch (...) {
    std::fputs("uncaught panic at ffi boundary\n", stderr);
    std::abort();
  }
}

}  // namespace quorix::py

// The constructors, the release routine and the lifecycle methods:
// KovaStore(db_path), in_memory, open_read_only, close, checkpoint,
// __enter__, __exit__ and is_read_only.
//
// Release flushes what close() would have written (pending alias and
// metadata changes), best effort and with the interpreter lock released, so
// that dropping the last reference without close() loses no data; a failure
// goes to the unraisable-exception hook. A store that was closed is not
// flushed: its environment is gone, and whatever changed in memory after
// close has nowhere to go; nor is one inherited through fork(), whose
// environment is the parent's. Then the Store is dropped, which lets go of
// the environment (an in-memory store and everything it held are
// discarded; an inherited environment is abandoned, not closed).
#include <Python.h>

#include "arg_binder.h"
#include "arg_convert.h"
#include "borrow.h"
#include "errors.h"
#include "gil.h"
#include "kova_object.h"
#include "method_call.h"
#include "method_table.h"

namespace quorix::py {
namespace {

constexpr Param kDbPathParams[] = {{"db_path"}};
constexpr Param kExitParams[] = {{"_exc_type"}, {"_exc_val"}, {"_exc_tb"}};

// Opens a store with `open_store` and wraps it; a StoreError is raised as
// `error_class`.
template <class Open>
PyObject* open_with(PyObject* error_class, const ArgReader& in, Open open_store) {
  std::string_view db_path;
  if (!in.path(0, db_path)) return nullptr;
  StoreResult<Store> opened = open_store(std::string(db_path));
  if (!opened) {
    raise_store_error(error_class, opened.error());
    return nullptr;
  }
  return make_kova_store(std::move(opened).value());
}

// Cannot fail but for the allocation of the object.
PyObject* in_memory(PyObject*) { return make_kova_store(Store::in_memory()); }

PyObject* open_read_only(PyObject*, const ArgReader& in) {
  return open_with(PyExc_RuntimeError, in, Store::open_read_only);
}

// close() and __exit__: a failed flush keeps the store open and usable.
// A store inherited through fork() is let go of quietly, so that clean-up
// code runs: its borrow flag may be one a thread of the parent held at the
// fork, and no call can have taken a borrow on it since.
bool close_store(PyObject* self) {
  KovaStoreObject* object = as_kova_store(self);
  if (object == nullptr) return false;
  if (object->store.opened_in_another_process()) {
    object->store.let_go_of_parents_environment();
    object->borrow_flag.store(0, std::memory_order_release);
    return true;
  }
  ExclusiveBorrow borrow(self);
  if (!borrow) return false;
  StoreResult<void> closed = without_gil([&] { return borrow.store().close(); });
  if (closed) return true;
  raise_store_error(PyExc_ValueError, closed.error());
  return false;
}

PyObject* close(PyObject* self) {
  if (!close_store(self)) return nullptr;
  Py_RETURN_NONE;
}

PyObject* checkpoint(PyObject* self) {
  ExclusiveBorrow borrow(self);
  if (!borrow) return nullptr;
  StoreResult<void> flushed = without_gil([&] { return borrow.store().checkpoint(); });
  if (!flushed) {
    raise_store_error(PyExc_ValueError, flushed.error());
    return nullptr;
  }
  Py_RETURN_NONE;
}

// Takes no borrow: works on a closed store and while another call holds one.
PyObject* enter(PyObject* self) {
  if (as_kova_store(self) == nullptr) return nullptr;
  return Py_NewRef(self);
}

// The exception arguments are never read: an exception raised inside the
// `with` block propagates after the store is closed.
PyObject* exit(PyObject* self, const ArgReader&) {
  if (!close_store(self)) return nullptr;
  Py_RETURN_FALSE;
}

PyObject* is_read_only(PyObject* self) {
  SharedBorrow borrow(self);
  if (!borrow) return nullptr;
  return PyBool_FromLong(borrow.store().is_read_only());
}

void flush_before_release(KovaStoreObject* object) noexcept {
  if (object->store.is_closed()) return;
  PyObject* pending_type;
  PyObject* pending_value;
  PyObject* pending_traceback;
  PyErr_Fetch(&pending_type, &pending_value, &pending_traceback);
  try {
    StoreResult<void> flushed = without_gil([&] { return object->store.checkpoint(); });
    if (!flushed) raise_store_error(PyExc_ValueError, flushed.error());
  } catch (...) {
    set_error_from_current_fault();
  }
  // The object itself cannot be handed to the hook: its reference count is
  // already zero. The class names what was being released.
  if (PyErr_Occurred()) PyErr_WriteUnraisable(reinterpret_cast<PyObject*>(Py_TYPE(object)));
  PyErr_Restore(pending_type, pending_value, pending_traceback);
}

}  // namespace

PyObject* kova_store_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return run_entry([&]() -> PyObject* {
    BoundArgs bound;
    if (!bind_arguments("__new__", kDbPathParams, args, kwargs, bound)) return nullptr;
    return open_with(PyExc_ValueError, ArgReader(kDbPathParams, bound), Store::open);
  });
}

void kova_store_release(PyObject* self) {
  auto* object = reinterpret_cast<KovaStoreObject*>(self);
  PyTypeObject* type = Py_TYPE(self);
  // A store inherited through fork() is the parent's to flush.
  if (!object->store.opened_in_another_process()) flush_before_release(object);
  object->store.~Store();
  type->tp_free(self);
  Py_DECREF(type);
}

const MethodRow kInMemory{"in_memory", MethodKind::Static, plain_method<in_memory>,
                          "Create an in-memory store (no persistence)."};
const MethodRow kOpenReadOnly{
    "open_read_only", MethodKind::Static, bound_method<kOpenReadOnly, open_read_only>,
    kDbPathParams,
    "Open a database in native read-only mode (no WAL recovery, no write lock).\n"
    "Multiple readers can coexist with a single writer."};
const MethodRow kIsReadOnly{"is_read_only", MethodKind::Instance, plain_method<is_read_only>,
                            "Returns True if this store was opened in read-only mode."};
const MethodRow kClose{"close", MethodKind::Instance, plain_method<close>, ""};
const MethodRow kCheckpoint{
    "checkpoint", MethodKind::Instance, plain_method<checkpoint>,
    "Write a full checkpoint without closing. Flushes WAL to .quorix file."};
const MethodRow kEnter{"__enter__", MethodKind::Instance, plain_method<enter>, ""};
const MethodRow kExit{"__exit__", MethodKind::Instance, bound_method<kExit, exit>, kExitParams,
                      ""};

}  // namespace quorix::py

// The layout of a KovaStore instance and the accessors for the two
// process-wide classes of the module.
//
// A KovaStore owns one Store for its whole life (moved in when the object is
// made, dropped when it is released) and a borrow flag: 0 when free, n while
// n shared borrows are held, all bits set while the exclusive borrow is held
// (see borrow.h).
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>

#include "store/store.h"

namespace quorix::py {

struct KovaStoreObject {
  PyObject_HEAD
  Store store;
  std::atomic<uintptr_t> borrow_flag;
};

inline constexpr uintptr_t kExclusiveBorrow = ~uintptr_t{0};

// The KovaStore class, made on first need and kept for the process. When it
// cannot be made, the creation error is printed and a BindingFault thrown.
PyTypeObject* kova_store_type();

// The constructor slot, KovaStore(db_path), and the release slot (both in
// methods_lifecycle.cc).
PyObject* kova_store_new(PyTypeObject* type, PyObject* args, PyObject* kwargs);
void kova_store_release(PyObject* self);

// A new KovaStore holding `store`; null with MemoryError set when the object
// cannot be allocated (the store is then dropped).
PyObject* make_kova_store(Store&& store);

}  // namespace quorix::py

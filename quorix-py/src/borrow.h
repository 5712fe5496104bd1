// Borrows of a KovaStore's Store for the length of one call.
//
// Taking a borrow first checks that self is a KovaStore, then changes the
// object's borrow flag with one atomic operation; it never waits:
// - shared: refused with RuntimeError "Already mutably borrowed" while the
//   exclusive borrow is held; any number may be held at once;
// - exclusive: refused with RuntimeError "Already borrowed" while any borrow
//   is held.
// A borrow also holds a reference to the object, so the object outlives the
// call even when Python code run during the call drops every other
// reference. The destructor gives the borrow back on every way out.
//
// Both are refused with RuntimeError kOpenedInAnotherProcessText on an LMDB
// store that this process inherited through fork(): its environment is the
// parent's (Store::opened_in_another_process).
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>

#include "kova_object.h"

namespace quorix::py {

// The object as a KovaStore, or null with the conversion TypeError (target
// "KovaStore") set.
KovaStoreObject* as_kova_store(PyObject* self);

inline constexpr const char* kOpenedInAnotherProcessText =
    "this store was opened in another process (this process was forked from it); open it again "
    "in this process";

// True, with the RuntimeError set, when the store is another process's.
inline bool refused_in_this_process(const KovaStoreObject& object) {
  if (!object.store.opened_in_another_process()) return false;
  PyErr_SetString(PyExc_RuntimeError, kOpenedInAnotherProcessText);
  return true;
}

class SharedBorrow {
 public:
  explicit SharedBorrow(PyObject* self) {
    KovaStoreObject* object = as_kova_store(self);
    if (object == nullptr || refused_in_this_process(*object)) return;
    uintptr_t seen = object->borrow_flag.load(std::memory_order_relaxed);
    do {
      if (seen == kExclusiveBorrow) {
        PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
        return;
      }
    } while (!object->borrow_flag.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire,
                                                        std::memory_order_relaxed));
    Py_INCREF(self);
    object_ = object;
  }
  ~SharedBorrow() {
    if (object_ == nullptr) return;
    object_->borrow_flag.fetch_sub(1, std::memory_order_release);
    Py_DECREF(reinterpret_cast<PyObject*>(object_));
  }
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;

  explicit operator bool() const { return object_ != nullptr; }
  const Store& store() const { return object_->store; }

 private:
  KovaStoreObject* object_ = nullptr;
};

class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(PyObject* self) {
    KovaStoreObject* object = as_kova_store(self);
    if (object == nullptr || refused_in_this_process(*object)) return;
    uintptr_t expected = 0;
    if (!object->borrow_flag.compare_exchange_strong(expected, kExclusiveBorrow,
                                                     std::memory_order_acquire,
                                                     std::memory_order_relaxed)) {
      PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
      return;
    }
    Py_INCREF(self);
    object_ = object;
  }
  ~ExclusiveBorrow() {
    if (object_ == nullptr) return;
    object_->borrow_flag.store(0, std::memory_order_release);
    Py_DECREF(reinterpret_cast<PyObject*>(object_));
  }
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;

  explicit operator bool() const { return object_ != nullptr; }
  Store& store() const { return object_->store; }

 private:
  KovaStoreObject* object_ = nullptr;
};

}  // namespace quorix::py

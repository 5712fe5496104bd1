// GilReleased: releases the interpreter lock for the lifetime of the guard
// and takes it back on every way out, a C++ exception included, so that a
// fault is always turned into a Python exception with the lock held.
// Nothing inside the guarded scope may touch a Python object.
#pragma once

#include <Python.h>

namespace quorix::py {

class GilReleased {
 public:
  GilReleased() : saved_(PyEval_SaveThread()) {}
  ~GilReleased() { PyEval_RestoreThread(saved_); }
  GilReleased(const GilReleased&) = delete;
  GilReleased& operator=(const GilReleased&) = delete;

 private:
  PyThreadState* saved_;
};

}  // namespace quorix::py

namespace quorix::py {

// Runs `call` with the interpreter lock released and returns its result.
template <class Call>
auto without_gil(Call&& call) {
  GilReleased unlocked;
  return call();
}

}  // namespace quorix::py

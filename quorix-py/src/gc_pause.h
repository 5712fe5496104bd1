// GcPause: keeps the cyclic garbage collector from running while a large
// result is built, and restores its previous state afterwards.
//
// A claim dict holds nested dicts and a list, all tracked by the collector;
// building tens of thousands of them would otherwise trigger collection
// after collection over objects that cannot form cycles yet, which costs
// about as much as building them. The objects still count toward the next
// collection once the pause ends. Needs the interpreter lock.
#pragma once

#include <Python.h>

namespace quorix::py {

class GcPause {
 public:
  GcPause() : was_enabled_(PyGC_Disable() == 1) {}
  ~GcPause() {
    if (was_enabled_) PyGC_Enable();
  }
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

 private:
  bool was_enabled_;
};

}  // namespace quorix::py

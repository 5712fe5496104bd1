// Which process this is, counted in forks. LMDB's rule is that an
// environment is used only in the process that opened it: a child made by
// fork() has a copy of its parent's environments but none of the parent's
// fcntl locks on "lock.mdb", so using one there, or closing it, corrupts
// what the parent and the child believe they hold.
//
// fork_generation() is 0 until the first fork that follows watch_forks(),
// and each child made by fork() afterwards sees one more than its parent
// had at the fork. What belongs to the process that made it records the
// generation it was made in and compares; the comparison is one relaxed
// atomic load, cheap enough for every call.
#pragma once

#include <atomic>
#include <cstdint>

namespace quorix::lmdb {

namespace detail {
extern std::atomic<uint64_t> fork_generation;
}  // namespace detail

// Starts counting forks (once per process; later calls do nothing). Call it
// before recording a generation: forks before it are not counted.
void watch_forks();

inline uint64_t fork_generation() {
  return detail::fork_generation.load(std::memory_order_relaxed);
}

}  // namespace quorix::lmdb

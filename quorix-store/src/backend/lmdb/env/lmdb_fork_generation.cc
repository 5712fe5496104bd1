#include "backend/lmdb/env/lmdb_fork_generation.h"

#include <pthread.h>

namespace quorix::lmdb {

namespace detail {
std::atomic<uint64_t> fork_generation{0};
}  // namespace detail

void watch_forks() {
  static const bool watching = [] {
    // The child handler runs in the child alone, before fork() returns there.
    pthread_atfork(nullptr, nullptr,
                   [] { detail::fork_generation.fetch_add(1, std::memory_order_relaxed); });
    return true;
  }();
  (void)watching;
}

}  // namespace quorix::lmdb

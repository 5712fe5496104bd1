// Shared by the store facade tests: opening a store in a temporary
// directory, reaching its back end, and catching closed-environment faults.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "backend/lmdb/testing/lmdb_test_support.h"
#include "store/store.h"

namespace quorix::testing_support {

inline LmdbBackend& lmdb_of(Store& store) {
  return *std::get<std::unique_ptr<LmdbBackend>>(store.backend());
}

inline MemoryBackend& memory_of(Store& store) {
  return *std::get<std::unique_ptr<MemoryBackend>>(store.backend());
}

inline Store open_store(const std::string& path) {
  auto opened = Store::open(path);
  if (!opened) ADD_FAILURE() << opened.error().message();
  return std::move(*opened);
}

inline Store open_store_read_only(const std::string& path) {
  auto opened = Store::open_read_only(path);
  if (!opened) ADD_FAILURE() << opened.error().message();
  return std::move(*opened);
}

// The text of the ClosedEnvironmentFault `operation` raises, or "no fault".
template <typename Operation>
std::string fault_text(Operation&& operation) {
  try {
    operation();
  } catch (const ClosedEnvironmentFault& fault) {
    return fault.what();
  }
  return "no fault";
}

}  // namespace quorix::testing_support

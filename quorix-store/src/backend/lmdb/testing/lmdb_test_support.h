// Shared by the LMDB tests: raw reads and writes that bypass the back end,
// and the temporary directory of io/temp_dir_test_support.h.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "backend/lmdb/env/lmdb_error.h"
#include "backend/lmdb/lmdb_backend.h"
#include "io/temp_dir_test_support.h"

namespace quorix::testing_support {

// A temporary directory holding two empty ones, "store" and "other": a
// store, and a directory that may come to name its files.
struct StoreAndOther {
  TempDir dir;
  std::filesystem::path store = dir.path() / "store";
  std::filesystem::path other = dir.path() / "other";
  StoreAndOther() {
    std::filesystem::create_directory(store);
    std::filesystem::create_directory(other);
  }
};

// A small environment for tests of the LMDB layer itself.
inline lmdb::EnvOptions small_env_options(unsigned max_dbs) {
  lmdb::EnvOptions options;
  options.map_size = 64 << 20;
  options.max_dbs = max_dbs;
  return options;
}

inline void put_raw(const lmdb::Environment& env, lmdb::Dbi db, std::string_view key,
                    std::string_view value) {
  auto txn = env.begin_write();
  ASSERT_TRUE(txn) << lmdb_error_text(txn.error());
  ASSERT_EQ(txn->put(db, key, value), 0);
  ASSERT_EQ(txn->commit(), 0);
}

inline std::optional<std::string> get_raw(const lmdb::Environment& env, lmdb::Dbi db,
                                          std::string_view key) {
  auto txn = env.begin_read();
  if (!txn) return std::nullopt;
  std::string_view value;
  if (txn->get(db, key, value) != 0) return std::nullopt;
  return std::string(value);
}

inline std::string u64_le(uint64_t v) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

}  // namespace quorix::testing_support

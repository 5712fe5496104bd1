// Test support for the tests of the files an open makes in a store
// directory: a file's status, and the directory held as an open holds it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <utility>

#include "backend/lmdb/env/lmdb_held_dir.h"
#include "io/temp_dir_test_support.h"

namespace quorix::testing_support {

inline struct stat stat_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

inline lmdb::HeldDirectory held(const TempDir& dir) {
  auto held = lmdb::HeldDirectory::open(dir.path());
  EXPECT_TRUE(held) << held.error();
  return std::move(*held);
}

}  // namespace quorix::testing_support

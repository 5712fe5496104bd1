// A path holding a NUL byte would reach the file system cut at the NUL and
// name another directory; every way a path enters the store refuses it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "backend/lmdb/testing/lmdb_claim_fixture.h"
#include "store/store_test_support.h"

namespace quorix {
namespace {

using namespace std::string_literals;
using testing_support::open_store;
using testing_support::query_claim;
using testing_support::TempDir;

const std::string kRefusal = "ValidationError: path contains a NUL character: ";

TEST(StorePath, OpenRefusesANulBeforeCreatingAnything) {
  TempDir dir;
  const std::string path = dir.sub("x") + "\0other"s;
  auto opened = Store::open(path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), kRefusal + dir.sub("x") + "\\x00other");
  EXPECT_FALSE(std::filesystem::exists(dir.sub("x")));
}

// The path before the NUL holds a store: neither road may reach it.
TEST(StorePath, ReadOnlyOpenAndMergeRefuseANul) {
  TempDir dir;
  {
    Store source = open_store(dir.sub("x"));
    ASSERT_TRUE(source.insert_claim(query_claim("c1")));
    ASSERT_TRUE(source.close());
  }
  const std::string path = dir.sub("x") + "\0other"s;
  auto read_only = Store::open_read_only(path);
  ASSERT_FALSE(read_only);
  EXPECT_EQ(read_only.error().kind, StoreErrorKind::ValidationError);

  Store target = open_store(dir.sub("target"));
  auto merged = target.merge_from(path);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().kind, StoreErrorKind::ValidationError);
  EXPECT_FALSE(target.claim_exists("c1"));
}

}  // namespace
}  // namespace quorix

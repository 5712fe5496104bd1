#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/lmdb_write_test_support.h"

namespace quorix {
namespace {

using testing_support::open_backend;
using testing_support::TempDir;
using testing_support::write_claim_fixture;

TEST(ReaderSlots, FreshStoreHasNoStaleSlots) {
  TempDir dir;
  LmdbBackend backend = open_backend(dir);
  EXPECT_EQ(backend.reader_check().value(), 0u);
  const auto [used, max] = backend.reader_info();
  EXPECT_EQ(max, kMaxReaders);
  EXPECT_LE(used, max);
}

// The copy is a store of its own holding the same claims, and a second
// compaction replaces the first copy instead of failing on it.
TEST(Compact, WritesAReadableCopyEveryTime) {
  TempDir dir;
  LmdbBackend backend = open_backend(dir);
  ASSERT_TRUE(backend.insert_claim(write_claim_fixture("c1")));
  EXPECT_EQ(backend.compact().value(), true);
  ASSERT_TRUE(backend.insert_claim(write_claim_fixture("c2")));
  EXPECT_EQ(backend.compact().value(), true);

  auto copy = LmdbBackend::open_read_only((dir.path() / "compact_tmp").string());
  ASSERT_TRUE(copy) << copy.error().message();
  EXPECT_EQ(copy->count_claims(), 2u);
}

TEST(Compact, ReportsADirectoryItCannotCreate) {
  TempDir dir;
  LmdbBackend backend = open_backend(dir);
  std::ofstream(dir.path() / "compact_tmp") << "in the way";
  auto compacted = backend.compact();
  ASSERT_FALSE(compacted);
  EXPECT_TRUE(compacted.error().detail.starts_with("create compact dir: ")) << compacted.error().detail;
}

}  // namespace
}  // namespace quorix

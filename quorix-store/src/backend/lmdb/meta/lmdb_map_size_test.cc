/*
 * Pins both sizing rules with a table of data sizes and the map sizes each must give, then checks
 * data_file_size on a temp directory before and after data.mdb exists.
 */
#include "backend/lmdb/meta/lmdb_map_size.h"

#include <gtest/gtest.h>

#include <fstream>

#include "backend/lmdb/layout/lmdb_constants.h"
#include "backend/lmdb/testing/lmdb_test_support.h"

namespace quorix {
namespace {

struct MapCase {
  std::optional<uint64_t> data_size;
  uint64_t open_size;
  uint64_t read_only_size;
};

TEST(LmdbMapSize, FollowsTheDataFile) {
  const uint64_t half = kGiB / 2;
  // Traces: 2.5 GiB times 4 is exactly the 10 GiB floor, and one byte more rounds up to 11 GiB;
  // read-only, 3 GiB becomes 4.5 GiB, rounded up to 5 GiB.
  const MapCase cases[] = {
      {std::nullopt, 10 * kGiB, 1 * kGiB},
      {0, 10 * kGiB, 1 * kGiB},
      {half, 10 * kGiB, 1 * kGiB},
      {kGiB, 10 * kGiB, 2 * kGiB},
      {5 * half, 10 * kGiB, 4 * kGiB},
      {5 * half + 1, 11 * kGiB, 4 * kGiB},
      {3 * kGiB, 12 * kGiB, 5 * kGiB},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.data_size ? std::to_string(*c.data_size) : "no file");
    EXPECT_EQ(open_map_size(c.data_size), c.open_size);
    EXPECT_EQ(read_only_map_size(c.data_size), c.read_only_size);
  }
}

TEST(LmdbMapSize, DataFileSizeIsNoneWithoutTheFile) {
  testing_support::TempDir dir;
  EXPECT_EQ(data_file_size(dir.path()), std::nullopt);
  // Five bytes are written, so the length read back is 5.
  std::ofstream(dir.path() / "data.mdb") << "12345";
  EXPECT_EQ(data_file_size(dir.path()), 5u);
}

}  // namespace
}  // namespace quorix

#include "backend/lmdb/env/lmdb_lock_file_space.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "backend/lmdb/env/lmdb_env.h"
#include "backend/lmdb/env/lmdb_lock_file_open.h"
#include "backend/lmdb/testing/lmdb_lock_file_test_support.h"
#include "io/temp_dir_test_support.h"

namespace quorix::lmdb {
namespace {

using testing_support::read_file;
using testing_support::held;
using testing_support::stat_of;
using testing_support::TempDir;

uint64_t allocated_bytes(const struct stat& st) { return static_cast<uint64_t>(st.st_blocks) * 512; }

// The file system under the test directory allocates with fallocate (tmpfs,
// ext4, xfs do; some do not, and there the open goes on unallocated).
bool allocates(const TempDir& dir) {
  FileHandle probe(::open(dir.sub("probe").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  const bool works = ::fallocate(probe.fd(), FALLOC_FL_KEEP_SIZE, 0, 4096) == 0;
  std::filesystem::remove(dir.sub("probe"));
  return works;
}

// A lock file whose slots past the first page were never written is what
// killed a reader on a full disk: every byte LMDB may map must be backed.
TEST(LmdbLockFileSpace, AnOpenedEnvironmentsLockFileIsWhollyAllocated) {
  for (const std::optional<unsigned> readers : {std::optional<unsigned>(), std::optional(512u),
                                                std::optional(8u)}) {
    TempDir dir;
    if (!allocates(dir)) GTEST_SKIP() << "no fallocate here";
    SCOPED_TRACE(readers.value_or(0));
    auto env = open_environment(dir.path(), EnvOptions{.map_size = 1 << 20,
                                                       .max_readers = readers,
                                                       .max_dbs = 2});
    ASSERT_TRUE(env) << env.error();
    const struct stat lock = stat_of(dir.path() / "lock.mdb");
    EXPECT_EQ(static_cast<uint64_t>(lock.st_size), new_lock_file_bytes(readers));
    EXPECT_GE(allocated_bytes(lock), new_lock_file_bytes(readers));
  }
}

// Another program may have made the file, and may map it, at its own size:
// its size and bytes stay, and blocks cover what LMDB would extend it to.
TEST(LmdbLockFileSpace, AnExistingLockFileKeepsItsSizeAndBytes) {
  const struct {
    uint64_t size;
    uint64_t allocated_at_least;
  } cases[] = {{4096, new_lock_file_bytes(512)}, {65536, 65536}};
  for (const auto& c : cases) {
    TempDir dir;
    if (!allocates(dir)) GTEST_SKIP() << "no fallocate here";
    SCOPED_TRACE(c.size);
    {
      std::ofstream lock(dir.sub("lock.mdb"), std::ios::binary);
      lock << std::string(4096, 'x');
    }
    std::filesystem::resize_file(dir.sub("lock.mdb"), c.size);
    const std::string before = read_file(dir.sub("lock.mdb"));
    ASSERT_TRUE(prepare_lock_file(held(dir).descriptor(), 512));
    const struct stat lock = stat_of(dir.path() / "lock.mdb");
    EXPECT_EQ(static_cast<uint64_t>(lock.st_size), c.size);
    EXPECT_EQ(read_file(dir.sub("lock.mdb")), before);
    EXPECT_GE(allocated_bytes(lock), c.allocated_at_least);
  }
}

}  // namespace
}  // namespace quorix::lmdb

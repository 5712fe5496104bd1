#include "backend/lmdb/env/lmdb_file_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/testing/lmdb_write_test_support.h"

namespace quorix {
namespace {

using testing_support::open_backend;
using testing_support::TempDir;
using testing_support::write_claim_fixture;

// A store in `dir` whose data file spans more than its two meta pages.
void write_store_of_300_claims(const TempDir& dir) {
  LmdbBackend backend = open_backend(dir);
  std::vector<Claim> claims;
  for (int i = 0; i < 300; ++i) claims.push_back(write_claim_fixture("c" + std::to_string(i)));
  ASSERT_EQ(backend.insert_claims_batch(std::move(claims)), 300u);
}

// While it lives, the process has no descriptor to spare: the soft
// RLIMIT_NOFILE is lowered to just above the lowest free descriptor and
// every free one below it is taken, so the next open fails with EMFILE.
// The limit and the descriptors are given back when it goes.
class DescriptorsUsedUp {
 public:
  DescriptorsUsedUp() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowest_free = ::dup(STDERR_FILENO);
    ::close(lowest_free);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(lowest_free) + 8;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;) taken_.push_back(fd);
    used_up_ = errno == EMFILE;
  }
  ~DescriptorsUsedUp() {
    for (const int fd : taken_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
  DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

  bool used_up() const { return used_up_; }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
  bool used_up_ = false;
};

// A store whose data file was cut short (a truncated copy) is refused by
// both opens with an error, instead of being mapped and killing the process
// at the first read past its end.
TEST(DataFileCheck, ATruncatedDataFileIsRefusedAtOpen) {
  using Open = StoreResult<LmdbBackend> (*)(const std::string&, const LmdbTuning&);
  for (const Open open : {Open{&LmdbBackend::open}, Open{&LmdbBackend::open_read_only}}) {
    for (const bool by_one_byte : {true, false}) {
      TempDir dir;
      ASSERT_NO_FATAL_FAILURE(write_store_of_300_claims(dir));
      const std::filesystem::path data = dir.path() / "data.mdb";
      ASSERT_TRUE(open(dir.path().string(), {}));  // whole, it opens
      const uint64_t size = std::filesystem::file_size(data);
      std::filesystem::resize_file(data, by_one_byte ? size - 1 : size / 2);

      auto refused = open(dir.path().string(), {});
      ASSERT_FALSE(refused);
      EXPECT_TRUE(
          refused.error().detail.starts_with("check data file: data.mdb is truncated: it holds "))
          << refused.error().detail;
    }
  }
}

// A data file that is there but cannot be opened for the check is refused
// with the system's reason: passing it unchecked would let a truncated one
// be mapped. Here the descriptor the check needs is the one missing.
TEST(DataFileCheck, ADataFileThatCannotBeOpenedIsRefused) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(write_store_of_300_claims(dir));
  const std::filesystem::path data = dir.path() / "data.mdb";
  std::filesystem::resize_file(data, std::filesystem::file_size(data) / 2);
  const FileHandle store_dir(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(store_dir.is_open());

  StoreResult<void> checked;
  {
    const DescriptorsUsedUp no_descriptor_left;
    ASSERT_TRUE(no_descriptor_left.used_up());
    checked = check_data_file_length(store_dir);
  }
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().detail, "check data file: data.mdb: Too many open files");
}

// A directory without a data file passes: LMDB makes the file.
TEST(DataFileCheck, AMissingDataFilePasses) {
  TempDir dir;
  const FileHandle store_dir(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(store_dir.is_open());
  EXPECT_TRUE(check_data_file_length(store_dir));
}

// LMDB leaves pages that a transaction allocated and freed again unwritten,
// so a sound file may end before the last page its meta page counts. Such
// a store opens: the pages past its end are all free.
TEST(DataFileCheck, FreePagesPastTheEndAreNoTruncation) {
  TempDir dir;
  {
    LmdbBackend backend = open_backend(dir);
    std::vector<Claim> claims;
    for (int i = 0; i < 2000; ++i) claims.push_back(write_claim_fixture("c" + std::to_string(i)));
    ASSERT_EQ(backend.insert_claims_batch(std::move(claims)), 2000u);
    ASSERT_EQ(backend.purge_source("doi:1").value(), 2000u);
  }
  // The newer of the two meta pages (4096 bytes each): last page number at
  // byte 136, transaction id at 144.
  std::ifstream file(dir.path() / "data.mdb", std::ios::binary);
  std::vector<char> metas(8192);
  ASSERT_TRUE(file.read(metas.data(), metas.size()));
  auto u64_at = [&](size_t at) {
    uint64_t value;
    std::memcpy(&value, metas.data() + at, sizeof value);
    return value;
  };
  const size_t newer = u64_at(4096 + 144) > u64_at(144) ? 4096 : 0;
  ASSERT_LT(std::filesystem::file_size(dir.path() / "data.mdb"), (u64_at(newer + 136) + 1) * 4096);
  EXPECT_TRUE(LmdbBackend::open(dir.path().string()));
}

}  // namespace
}  // namespace quorix

#include "backend/lmdb/env/lmdb_file_check.h"

#include <gtest/gtest.h>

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

// A store whose data file was cut short (a truncated copy) is refused by
// both opens with an error, instead of being mapped and killing the process
// at the first read past its end.
TEST(DataFileCheck, ATruncatedDataFileIsRefusedAtOpen) {
  using Open = StoreResult<LmdbBackend> (*)(const std::string&, const LmdbTuning&);
  for (const Open open : {Open{&LmdbBackend::open}, Open{&LmdbBackend::open_read_only}}) {
    for (const bool by_one_byte : {true, false}) {
      TempDir dir;
      {
        LmdbBackend backend = open_backend(dir);
        std::vector<Claim> claims;
        for (int i = 0; i < 300; ++i) claims.push_back(write_claim_fixture("c" + std::to_string(i)));
        ASSERT_EQ(backend.insert_claims_batch(std::move(claims)), 300u);
      }
      const std::filesystem::path data = dir.path() / "data.mdb";
      ASSERT_TRUE(open(dir.path().string(), {}));  // whole, it opens
      const uint64_t size = std::filesystem::file_size(data);
      std::filesystem::resize_file(data, by_one_byte ? size - 1 : size / 2);

      auto refused = open(dir.path().string(), {});
      ASSERT_FALSE(refused);
      EXPECT_TRUE(refused.error().detail.starts_with("check data file: data.mdb is truncated: it holds "))
          << refused.error().detail;
    }
  }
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

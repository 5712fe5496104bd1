#include "backend/lmdb/env/lmdb_file_acl.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <initializer_list>

#include "io/file_io.h"
#include "io/temp_dir_test_support.h"

namespace quorix::lmdb {
namespace {

using testing_support::TempDir;

struct AclEntry {
  uint16_t tag;
  uint16_t perm;
  uint32_t id;
};
constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
constexpr uint32_t kNoId = 0xffffffff;

// The attribute's bytes for `entries`, as the kernel lays them out.
std::string acl_bytes(std::initializer_list<AclEntry> entries) {
  std::string bytes;
  const auto put = [&bytes](uint32_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>(value >> (8 * i) & 0xff));
  };
  put(2, 4);
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return bytes;
}

AccessAcl acl_of(std::initializer_list<AclEntry> entries) {
  auto acl = AccessAcl::parse(acl_bytes(entries));
  EXPECT_TRUE(acl);
  return *acl;
}

TEST(LmdbFileAcl, ParsesOnlyAVersionTwoAclOfWholeEntries) {
  EXPECT_TRUE(AccessAcl::parse(acl_bytes({{kUserObj, 6, kNoId}})));
  std::string other_version = acl_bytes({{kUserObj, 6, kNoId}});
  other_version[0] = 1;
  EXPECT_FALSE(AccessAcl::parse(other_version));
  EXPECT_FALSE(AccessAcl::parse(acl_bytes({{kUserObj, 6, kNoId}}) + "x"));
  EXPECT_FALSE(AccessAcl::parse("ab"));
}

// The group bits of stat show the mask, not the owning group's own entry.
TEST(LmdbFileAcl, TheOwningGroupReadsAndWritesOnlyWithinTheMask) {
  const struct {
    uint16_t group;
    std::optional<uint16_t> mask;
    bool may;
  } cases[] = {{6, std::nullopt, true}, {6, 6, true}, {6, 4, false}, {0, 6, false}, {7, 7, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.group << " " << c.mask.value_or(99));
    const AccessAcl acl =
        c.mask ? acl_of({{kUserObj, 6, kNoId}, {kGroupObj, c.group, kNoId}, {kMask, *c.mask, kNoId},
                         {kOther, 0, kNoId}})
               : acl_of({{kUserObj, 6, kNoId}, {kGroupObj, c.group, kNoId}, {kOther, 0, kNoId}});
    EXPECT_EQ(acl.group_may_read_write(), c.may);
  }
}

TEST(LmdbFileAcl, ReadAndWriteAreGivenToTheOwnerUnderEitherName) {
  const AccessAcl acl = acl_of({{kUserObj, 4, kNoId}, {kUser, 4, 7}, {kUser, 4, 8},
                                {kGroupObj, 4, kNoId}, {kMask, 6, kNoId}, {kOther, 0, kNoId}});
  EXPECT_EQ(acl.with_read_write_for(7).bytes(),
            acl_bytes({{kUserObj, 6, kNoId}, {kUser, 6, 7}, {kUser, 4, 8}, {kGroupObj, 4, kNoId},
                       {kMask, 6, kNoId}, {kOther, 0, kNoId}}));
}

// Written, an ACL reads back as given; none removes one the file has.
TEST(LmdbFileAcl, AFileTakesAnAclAndLosesIt) {
  TempDir dir;
  FileHandle file(::open(dir.sub("f").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(file.is_open());
  auto none = read_access_acl(file.fd());
  if (!none && none.error() == ENOTSUP) GTEST_SKIP() << "no ACLs on this file system";
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  const AccessAcl acl = acl_of({{kUserObj, 6, kNoId}, {kUser, 6, 40003}, {kGroupObj, 0, kNoId},
                                {kMask, 6, kNoId}, {kOther, 0, kNoId}});
  ASSERT_TRUE(write_access_acl(file.fd(), acl));
  auto read = read_access_acl(dir.sub("f"));
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->bytes(), acl.bytes());
  struct stat status;
  ASSERT_EQ(::fstat(file.fd(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0660u);  // the group bits are the mask
  ASSERT_TRUE(write_access_acl(file.fd(), std::nullopt));
  auto removed = read_access_acl(file.fd());
  ASSERT_TRUE(removed);
  EXPECT_FALSE(*removed);
  EXPECT_TRUE(write_access_acl(file.fd(), std::nullopt));  // none to remove
}

}  // namespace
}  // namespace quorix::lmdb

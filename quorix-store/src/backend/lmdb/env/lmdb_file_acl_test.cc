/*
 * Tests AccessAcl parsing and encoding against bytes made by acl_bytes, then a round trip of
 * writing, reading and removing an ACL on a real file. That file test is skipped where the file
 * system reports ENOTSUP.
 */
#include "backend/lmdb/env/lmdb_file_acl.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <initializer_list>
#include <vector>

#include "io/file_io.h"
#include "backend/lmdb/testing/lmdb_acl_test_support.h"
#include "io/temp_dir_test_support.h"

namespace quorix::lmdb {
namespace {

using testing_support::TempDir;
using namespace testing_support::acl_entries;

// Goes through parse, so each test also checks that acl_bytes produced a valid version-2 ACL.
AccessAcl acl_of(std::initializer_list<AclEntry> entries) {
  auto acl = AccessAcl::parse(acl_bytes(entries));
  EXPECT_TRUE(acl);
  return *acl;
}

TEST(LmdbFileAcl, ParsesOnlyAVersionTwoAclOfWholeEntries) {
  EXPECT_TRUE(AccessAcl::parse(acl_bytes({{kAclUserObj, 6, kAclNoId}})));
  std::string other_version = acl_bytes({{kAclUserObj, 6, kAclNoId}});
  // Byte 0 is the low byte of the little-endian version word, so this turns version 2 into 1.
  other_version[0] = 1;
  EXPECT_FALSE(AccessAcl::parse(other_version));
  // One byte past a whole entry: 4 + 8 + 1 = 13 bytes, which does not leave a whole number of
  // entries.
  EXPECT_FALSE(AccessAcl::parse(acl_bytes({{kAclUserObj, 6, kAclNoId}}) + "x"));
  // Two bytes are shorter than the 4-byte header.
  EXPECT_FALSE(AccessAcl::parse("ab"));
}

// Entries are read as written, and an ACL made of entries in any order
// lists them as the kernel requires: by tag, then by id.
TEST(LmdbFileAcl, EntriesAreReadAndPutInTheKernelsOrder) {
  const std::vector<AclEntry> ordered = {{kAclUserObj, 6, kAclNoId}, {kAclUser, 4, 7},
                                         {kAclUser, 6, 40003},      {kAclGroupObj, 4, kAclNoId},
                                         {kAclGroup, 6, 9},         {kAclMask, 6, kAclNoId},
                                         {kAclOther, 0, kAclNoId}};
  EXPECT_EQ(acl_of({{kAclUserObj, 6, kAclNoId}, {kAclUser, 4, 7}, {kAclUser, 6, 40003},
                    {kAclGroupObj, 4, kAclNoId}, {kAclGroup, 6, 9}, {kAclMask, 6, kAclNoId},
                    {kAclOther, 0, kAclNoId}})
                .entries(),
            ordered);
  std::vector<AclEntry> shuffled(ordered.rbegin(), ordered.rend());
  // Reversed and then two entries swapped, so the input is in neither order; of must still sort
  // it.
  std::swap(shuffled[1], shuffled[4]);
  EXPECT_EQ(AccessAcl::of(shuffled).bytes(),
            acl_bytes({{kAclUserObj, 6, kAclNoId}, {kAclUser, 4, 7}, {kAclUser, 6, 40003},
                       {kAclGroupObj, 4, kAclNoId}, {kAclGroup, 6, 9}, {kAclMask, 6, kAclNoId},
                       {kAclOther, 0, kAclNoId}}));
}

// Written, an ACL reads back as given; none removes one the file has.
TEST(LmdbFileAcl, AFileTakesAnAclAndLosesIt) {
  TempDir dir;
  // Starts at mode 0600; writing the ACL below changes the group bits.
  FileHandle file(::open(dir.sub("f").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(file.is_open());
  auto none = read_access_acl(file.fd());
  if (!none && none.error() == ENOTSUP) GTEST_SKIP() << "no ACLs on this file system";
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // Owning group 0 but mask 6: the mode's group bits show the mask, which gives the 0660 checked
  // below.
  const AccessAcl acl = acl_of({{kAclUserObj, 6, kAclNoId}, {kAclUser, 6, 40003}, {kAclGroupObj, 0, kAclNoId},
                                {kAclMask, 6, kAclNoId}, {kAclOther, 0, kAclNoId}});
  ASSERT_TRUE(write_access_acl(file.fd(), acl));
  // Read back through the path rather than the descriptor, so both read overloads are used.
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

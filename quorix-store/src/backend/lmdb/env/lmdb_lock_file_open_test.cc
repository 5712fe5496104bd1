#include "backend/lmdb/env/lmdb_lock_file_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "backend/lmdb/env/lmdb_file_acl.h"
#include "backend/lmdb/env/lmdb_held_dir.h"
#include "backend/lmdb/testing/lmdb_acl_test_support.h"
#include "backend/lmdb/testing/lmdb_lock_file_test_support.h"
#include "backend/lmdb/testing/lmdb_process_test_support.h"
#include "backend/lmdb/testing/lmdb_seccomp_test_support.h"
#include "io/temp_dir_test_support.h"

namespace quorix::lmdb {
namespace {

using testing_support::held;
using testing_support::stat_of;
using testing_support::TempDir;
using namespace testing_support::acl_entries;

std::string acl_of(const std::string& path) {
  auto acl = read_access_acl(path);
  EXPECT_TRUE(acl) << path;
  return acl && *acl ? (*acl)->bytes() : "";
}

bool keeps_acls(const TempDir& dir) {
  auto acl = read_access_acl(dir.path().string());
  return acl || acl.error() != ENOTSUP;
}

// A missing lock file is made empty; a store's new one is its maker's alone
// whatever the umask, and one made beside a data file (a copy) is owned as
// that file is, so its owner can still open it.
TEST(LmdbLockFileOpen, AMissingLockFileIsMadeOwnedAsTheDataFile) {
  const mode_t umask_before = ::umask(0);
  {
    TempDir dir;
    ASSERT_TRUE(prepare_lock_file(held(dir).descriptor(), 512));
    const struct stat lock = stat_of(dir.path() / "lock.mdb");
    EXPECT_EQ(lock.st_size, 0);
    EXPECT_EQ(lock.st_mode & 07777, 0600u);
  }
  // A read-only data file's owner still writes the lock table, where it
  // may open the data file as LMDB will (root may).
  const struct {
    mode_t data;
    mode_t lock;
  } cases[] = {{0640, 0640}, {0440, 0640}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    TempDir dir;
    { std::ofstream data(dir.sub("data.mdb")); }
    ASSERT_EQ(::chmod(dir.sub("data.mdb").c_str(), c.data), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
      ASSERT_EQ(::chown(dir.sub("data.mdb").c_str(), 40001, 40002), 0);
    } else if (!(c.data & 0200)) {
      auto refused = prepare_lock_file(held(dir).descriptor(), 512);
      EXPECT_EQ(refused ? "" : refused.error(), "Permission denied");
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "lock.mdb"));
      continue;
    }
    ASSERT_TRUE(prepare_lock_file(held(dir).descriptor(), 512));
    const struct stat lock = stat_of(dir.path() / "lock.mdb");
    EXPECT_EQ(lock.st_mode & 07777, c.lock);
    if (root) {
      EXPECT_EQ(lock.st_uid, 40001u);
      EXPECT_EQ(lock.st_gid, 40002u);
    }
  }
  ::umask(umask_before);
}

// Shared through an ACL, the store stays shared through its lock file, and
// the owner's own entry there gives the owner read and write as well.
TEST(LmdbLockFileOpen, ALockFileMadeBesideADataFileTakesItsAcl) {
  TempDir dir;
  if (!keeps_acls(dir)) GTEST_SKIP() << "no ACLs on this file system";
  { std::ofstream data(dir.sub("data.mdb")); }
  const uid_t owner = ::geteuid() == 0 ? 40001 : ::geteuid();
  const std::string data_acl = acl_bytes({{kAclUserObj, 6, kAclNoId}, {kAclUser, 4, owner},
                                          {kAclUser, 6, 40003}, {kAclGroupObj, 0, kAclNoId},
                                          {kAclMask, 6, kAclNoId}, {kAclOther, 0, kAclNoId}});
  ASSERT_EQ(::setxattr(dir.sub("data.mdb").c_str(), "system.posix_acl_access", data_acl.data(),
                       data_acl.size(), 0),
            0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir.sub("data.mdb").c_str(), owner, 40002), 0);
  }
  ASSERT_TRUE(prepare_lock_file(held(dir).descriptor(), 512));
  EXPECT_EQ(acl_of(dir.sub("lock.mdb")),
            acl_bytes({{kAclUserObj, 6, kAclNoId}, {kAclUser, 6, owner}, {kAclUser, 6, 40003},
                       {kAclGroupObj, 0, kAclNoId}, {kAclMask, 6, kAclNoId}, {kAclOther, 0, kAclNoId}}));
  EXPECT_EQ(stat_of(dir.path() / "lock.mdb").st_mode & 07777, 0660u);
  EXPECT_EQ(stat_of(dir.path() / "lock.mdb").st_uid, owner);
}

// A default ACL of the directory would let its users into a lock file the
// data file keeps them out of.
TEST(LmdbLockFileOpen, ALockFileBesideADataFileWithoutAclHasNone) {
  TempDir dir;
  if (!keeps_acls(dir)) GTEST_SKIP() << "no ACLs on this file system";
  const std::string default_acl = acl_bytes({{kAclUserObj, 6, kAclNoId}, {kAclUser, 6, 40003},
                                             {kAclGroupObj, 0, kAclNoId}, {kAclMask, 6, kAclNoId},
                                             {kAclOther, 0, kAclNoId}});
  { std::ofstream data(dir.sub("data.mdb")); }
  ASSERT_EQ(::chmod(dir.sub("data.mdb").c_str(), 0600), 0);
  ASSERT_EQ(::setxattr(dir.path().c_str(), "system.posix_acl_default", default_acl.data(),
                       default_acl.size(), 0),
            0);
  ASSERT_TRUE(prepare_lock_file(held(dir).descriptor(), 512));
  EXPECT_EQ(acl_of(dir.sub("lock.mdb")), "");
  EXPECT_EQ(stat_of(dir.path() / "lock.mdb").st_mode & 07777, 0600u);
}

// Runs `body` in a child with the user, group and groups given (this
// process is root); the child's exit status is what `body` returns, 4 where
// the ids could not be taken.
int as_user(uid_t uid, gid_t gid, std::vector<gid_t> groups, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 ||
        ::setuid(uid) != 0) {
      _exit(4);
    }
    _exit(body());
  }
  return testing_support::child_exit_status(pid);
}

// An owner outside the data file's group gives the lock file a group of its
// own. Where data.mdb's group bits were meant for that other group, whose
// members the lock file's group need not hold, its group gets nothing; where
// they are the other users' bits too, they are its group's.
TEST(LmdbLockFileOpen, AGroupNotGivenGetsTheOtherUsersAccessOrNone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to open as another user";
  const struct {
    mode_t data;
    mode_t lock;
  } cases[] = {{0660, 0600}, {0666, 0666}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    { std::ofstream data(dir.sub("data.mdb")); }
    ASSERT_EQ(::chown(dir.sub("data.mdb").c_str(), 40001, 40020), 0);
    ASSERT_EQ(::chmod(dir.sub("data.mdb").c_str(), c.data), 0);
    EXPECT_EQ(as_user(40001, 40011, {40011},
                      [&] { return prepare_lock_file(held(dir).descriptor(), 512) ? 0 : 1; }),
              0);
    const struct stat lock = stat_of(dir.path() / "lock.mdb");
    EXPECT_EQ(lock.st_gid, 40011u);
    EXPECT_EQ(lock.st_mode & 07777, c.lock);
  }
}

// Some container profiles answer faccessat2 with EPERM, which the C library
// passes on as a refusal: whether the data file may be written is asked by
// opening it, as LMDB will.
TEST(LmdbLockFileOpen, AnAccessCallRefusedOutrightRefusesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to open as another user";
  if (testing_support::kSeccompArch == 0) GTEST_SKIP() << "no seccomp filter for this machine";
  const uid_t owner = 40001, member = 40002;
  const gid_t group = 40010;
  TempDir dir;
  ASSERT_EQ(::chown(dir.path().c_str(), owner, group), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 02770), 0);
  { std::ofstream data(dir.sub("data.mdb")); }
  ASSERT_EQ(::chown(dir.sub("data.mdb").c_str(), owner, group), 0);
  ASSERT_EQ(::chmod(dir.sub("data.mdb").c_str(), 0660), 0);
  const int status = as_user(member, 40012, {group}, [&] {
    if (!testing_support::refuse_syscall(__NR_faccessat2, EPERM)) return 2;
    if (::faccessat(AT_FDCWD, dir.sub("data.mdb").c_str(), W_OK, AT_EACCESS) != -1 ||
        errno != EPERM) {
      return 3;
    }
    return prepare_lock_file(held(dir).descriptor(), 512) ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << "1: refused; 2: no filter; 3: faccessat still answers";
  const struct stat lock = stat_of(dir.path() / "lock.mdb");
  EXPECT_EQ(lock.st_uid, member);
  EXPECT_EQ(lock.st_gid, group);
  EXPECT_EQ(lock.st_mode & 07777, 0660u);
}

// A data.mdb that leads to no regular file is no new store: the open is
// refused before it makes anything, whoever opens it. A dangling link still
// is a new store (one kept on another disk): its data file is made through
// the link first, 0600 whatever the umask, and where it cannot be (the other
// disk not mounted), nothing is made.
TEST(LmdbLockFileOpen, ADataFileThatLeadsToNoFileIsRefused) {
  const struct {
    const char* name;
    std::function<void(const TempDir&)> make;
    std::string refusal;  // none: made
  } cases[] = {
      {"a dangling link into a missing directory",
       [](const TempDir& dir) {
         std::filesystem::create_symlink("unmounted/data.mdb", dir.sub("data.mdb"));
       },
       "data.mdb cannot be opened by this process (No such file or directory)"},
      {"a directory", [](const TempDir& dir) { std::filesystem::create_directory(dir.sub("data.mdb")); },
       "data.mdb cannot be opened by this process (not a regular file)"},
      {"a FIFO", [](const TempDir& dir) { ASSERT_EQ(::mkfifo(dir.sub("data.mdb").c_str(), 0600), 0); },
       "data.mdb cannot be opened by this process (not a regular file)"},
      {"a link to itself",
       [](const TempDir& dir) { std::filesystem::create_symlink("data.mdb", dir.sub("data.mdb")); },
       "data.mdb cannot be opened by this process (Too many levels of symbolic links)"},
  };
  const mode_t umask_before = ::umask(0277);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir);
    auto made = prepare_lock_file(held(dir).descriptor(), 512);
    EXPECT_EQ(made ? "" : made.error(), c.refusal);
    EXPECT_EQ(std::filesystem::exists(dir.path() / "lock.mdb"), c.refusal.empty());
  }
  {
    TempDir dir;
    std::filesystem::create_symlink("elsewhere", dir.sub("data.mdb"));
    ASSERT_TRUE(prepare_lock_file(held(dir).descriptor(), 512));
    EXPECT_EQ(stat_of(dir.path() / "elsewhere").st_mode & 07777, 0600u);
  }
  ::umask(umask_before);
}

// Where no unnamed file can be made (a file system without O_TMPFILE), the
// same decision is taken from the ids before anything is named: a member of
// a group store makes the lock file; one that may not write data.mdb, or
// whose lock file could not have data.mdb's group where that group's answer
// differs from the other users', makes nothing.
TEST(LmdbLockFileOpen, WithoutUnnamedFilesTheDecisionComesBeforeTheName) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to open as another user";
  if (testing_support::kSeccompArch == 0) GTEST_SKIP() << "no seccomp filter for this machine";
  const uid_t owner = 40001, member = 40002;
  const gid_t group = 40010;
  const struct {
    mode_t data;
    std::vector<gid_t> groups;  // the opener's
    std::string refusal;        // none: made
  } cases[] = {
      {0660, {group}, ""},
      {0644, {group},
       "data.mdb belongs to user 40001 and group 40010, mode 0644, and this process is user "
       "40002, who may not write it: open the store first as its owner or as root"},
      // Outside the group, which the lock file could not have: the group's
      // members, kept out of data.mdb, would be let in as anyone else.
      {0606, {},
       "data.mdb belongs to user 40001 and group 40010, mode 0606, and this process is user "
       "40002, whose lock.mdb would let in users data.mdb keeps out, as this process may not "
       "give it group 40010: open the store first as its owner or as root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    { std::ofstream data(dir.sub("data.mdb")); }
    ASSERT_EQ(::chown(dir.sub("data.mdb").c_str(), owner, group), 0);
    ASSERT_EQ(::chmod(dir.sub("data.mdb").c_str(), c.data), 0);
    const int status = as_user(member, 40012, c.groups, [&] {
      if (!testing_support::refuse_syscall(__NR_openat, EOPNOTSUPP,
                                           testing_support::SeccompArgFlag{
                                               2, static_cast<uint32_t>(O_TMPFILE & ~O_DIRECTORY)})) {
        return 2;
      }
      if (::open(dir.path().c_str(), O_TMPFILE | O_RDWR, 0600) != -1 || errno != EOPNOTSUPP) {
        return 3;
      }
      auto made = prepare_lock_file(held(dir).descriptor(), 512);
      return (c.refusal.empty() ? made.has_value() : !made && made.error() == c.refusal) ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "1: not as expected; 2: no filter; 3: unnamed files still made";
    if (c.refusal.empty()) {
      const struct stat lock = stat_of(dir.path() / "lock.mdb");
      EXPECT_EQ(lock.st_uid, member);
      EXPECT_EQ(lock.st_gid, group);
      EXPECT_EQ(lock.st_mode & 07777, 0660u);
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "lock.mdb"));
    }
  }
}

}  // namespace
}  // namespace quorix::lmdb

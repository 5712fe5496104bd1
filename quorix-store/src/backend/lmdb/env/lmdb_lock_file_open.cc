#include "backend/lmdb/env/lmdb_lock_file_open.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "backend/lmdb/env/lmdb_file_owner.h"
#include "backend/lmdb/env/lmdb_held_dir.h"
#include "backend/lmdb/env/lmdb_lock_file_space.h"

namespace quorix::lmdb {
namespace {

constexpr const char* kLockFile = "lock.mdb";
constexpr const char* kDataFile = "data.mdb";
// Not followed through a link (a linked lock file is refused before this),
// and opened without blocking, as a lock file in name only could be a FIFO.
constexpr int kLockFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr std::string_view kWhatToDo = ": open the store first as its owner or as root";

// What came of making "lock.mdb": the file, or none where another process
// named one meanwhile (open that one), or a descriptor that is not open
// where it could not be made for a reason LMDB's own open reports.
using Made = Expected<std::optional<FileHandle>, std::string>;

// "<name> belongs to user U and group G, mode 0644[ with an ACL], and this
// process is user P".
std::string described(std::string_view name, uid_t owner, gid_t group, mode_t mode,
                      bool has_acl) {
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
  std::string text(name);
  text.append(" belongs to user ").append(std::to_string(owner));
  text.append(" and group ").append(std::to_string(group));
  text.append(", mode ").append(octal);
  if (has_acl) text.append(" with an ACL");
  text.append(kWhoMayOpenText).append(std::to_string(::geteuid()));
  return text;
}

// The refusal of an existing "lock.mdb" this process may not open.
std::string lock_file_refusal(const FileHandle& dir) {
  struct stat lock;
  if (::fstatat(dir.fd(), kLockFile, &lock, AT_SYMLINK_NOFOLLOW) != 0) {
    return "Permission denied";
  }
  auto acl = read_access_acl(proc_fd_name(dir.fd()) + "/" + kLockFile);
  return "Permission denied (" +
         described(kLockFile, lock.st_uid, lock.st_gid, lock.st_mode, acl && *acl) + ")";
}

// On a file system that copies a block at each write (btrfs), blocks
// allocated beforehand do not back the next write to them: the lock table
// must be written in place. Only an empty file takes the flag; where there
// is no such flag, nothing changes.
void write_in_place(const FileHandle& new_file) {
  int flags = 0;
  if (::ioctl(new_file.fd(), FS_IOC_GETFLAGS, &flags) != 0 || (flags & FS_NOCOW_FL)) return;
  flags |= FS_NOCOW_FL;
  (void)::ioctl(new_file.fd(), FS_IOC_SETFLAGS, &flags);
}

// Who may open the store's "data.mdb", links followed as LMDB follows them;
// none where there is no such file (or it is no file: LMDB refuses it).
// Where its ACL cannot be read, a lock file made beside it keeps its own.
std::optional<FileAccess> data_file_access(const FileHandle& dir) {
  FileHandle file(::openat(dir.fd(), kDataFile, O_PATH | O_CLOEXEC));
  struct stat status;
  if (!file.is_open() || ::fstat(file.fd(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  if (auto access = access_of(file)) return std::move(*access);
  FileAccess unknown_acl;
  unknown_acl.owner = status.st_uid;
  unknown_acl.group = status.st_gid;
  unknown_acl.bits = status.st_mode & 0777;
  unknown_acl.acl_known = false;
  return unknown_acl;
}

// Whether `group` is among this process's groups: the groups whose id it
// may give a file it owns.
bool in_own_groups(gid_t group) {
  if (::getegid() == group) return true;
  const int count = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(static_cast<size_t>(std::max(count, 0)));
  const int got = ::getgroups(count, groups.data());
  return got >= 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

// Whether the user `uid` is a member of `group`, by its user entry and the
// group list; a user without an entry (or one that cannot be read) counts as
// a member, as nothing here can tell otherwise.
bool user_in_group(uid_t uid, gid_t group) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return true;
  if (entry.pw_gid == group) return true;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  while (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
    if (static_cast<size_t>(count) <= groups.size()) return true;  // cannot tell
    groups.resize(static_cast<size_t>(count));
  }
  return std::find(groups.begin(), groups.begin() + count, group) != groups.begin() + count;
}

// Why a lock file made by this process, which cannot give it the data file's
// owner, would keep that owner out, or why the open would fail anyway; none
// for a group store. `group_given` tells whether the file could take the
// data file's group.
std::optional<std::string> group_store_refusal(const FileHandle& dir, const FileAccess& data,
                                               bool group_given) {
  std::string text = described(kDataFile, data.owner, data.group, data.bits, data.acl.has_value());
  const bool may_read = ::faccessat(dir.fd(), kDataFile, R_OK, AT_EACCESS) == 0;
  const bool may_write = ::faccessat(dir.fd(), kDataFile, W_OK, AT_EACCESS) == 0;
  // Every open of this module opens the data file to read and write: one
  // that may not would fail after making the lock file.
  if (!may_read || !may_write) {
    text += !may_read && !may_write ? ", who may not read or write it"
            : !may_read             ? ", who may not read it"
                                    : ", who may not write it";
    return text.append(kWhatToDo);
  }
  const std::string group = "group " + std::to_string(data.group);
  std::string reason;
  if (!group_given) {
    reason = "this process may not give it " + group;
  } else if (!(data.acl ? data.acl->group_may_read_write() : (data.bits & 060) == 060)) {
    reason = group + " may not read and write data.mdb";
  } else if (!user_in_group(data.owner, data.group)) {
    reason = "user " + std::to_string(data.owner) + " is not in " + group;
  } else {
    return std::nullopt;
  }
  text.append(", whose lock.mdb would keep the owner out, as ").append(reason);
  return text.append(kWhatToDo);
}

// The access a lock file made beside the data file takes: the data file's,
// with read and write for its owner, however the owner is named.
FileAccess lock_file_access(const FileAccess& data) {
  FileAccess lock = data;
  lock.bits |= S_IRUSR | S_IWUSR;
  if (lock.acl) lock.acl = lock.acl->with_read_write_for(data.owner);
  return lock;
}

Made refused_for_space_or_left_to_lmdb(int error) {
  if (auto refused = space_refusal(error)) return unexpected(std::move(*refused));
  return std::optional<FileHandle>(FileHandle());
}

// A new store's lock file, by its name.
Made make_for_new_store(const FileHandle& dir) {
  FileHandle made(::openat(dir.fd(), kLockFile, kLockFlags | O_CREAT | O_EXCL, 0600));
  if (!made.is_open()) {
    if (errno == EEXIST) return std::optional<FileHandle>();
    return refused_for_space_or_left_to_lmdb(errno);
  }
  write_in_place(made);
  (void)::fchmod(made.fd(), 0600);  // whatever the umask: a new store is its maker's
  return std::optional<FileHandle>(std::move(made));
}

// Beside the data file, by its name, where no unnamed file can be made: the
// decision from the ids alone (root is taken to give any owner).
Made make_by_name_beside(const FileHandle& dir, const FileAccess& data) {
  if (::geteuid() != data.owner && ::geteuid() != 0) {
    if (auto refused = group_store_refusal(dir, data, in_own_groups(data.group))) {
      return unexpected(std::move(*refused));
    }
  }
  FileHandle made(::openat(dir.fd(), kLockFile, kLockFlags | O_CREAT | O_EXCL, 0600));
  if (!made.is_open()) {
    if (errno == EEXIST) return std::optional<FileHandle>();
    return refused_for_space_or_left_to_lmdb(errno);
  }
  write_in_place(made);
  (void)give_access_of(made, lock_file_access(data));
  return std::optional<FileHandle>(std::move(made));
}

Made make_beside(const FileHandle& dir, const FileAccess& data,
                 std::optional<unsigned> max_readers) {
  FileHandle unnamed(::openat(dir.fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!unnamed.is_open()) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
      return make_by_name_beside(dir, data);
    }
    return refused_for_space_or_left_to_lmdb(errno);
  }
  write_in_place(unnamed);
  const AccessGiven given = give_access_of(unnamed, lock_file_access(data));
  if (!given.owner && ::geteuid() != data.owner) {
    if (auto refused = group_store_refusal(dir, data, given.group)) {
      return unexpected(std::move(*refused));
    }
  }
  if (auto allocated = allocate_lock_file(unnamed, max_readers); !allocated) {
    return unexpected(std::move(allocated).error());
  }
  const std::string unnamed_name = proc_fd_name(unnamed.fd());
  if (::linkat(AT_FDCWD, unnamed_name.c_str(), dir.fd(), kLockFile, AT_SYMLINK_FOLLOW) == 0) {
    return std::optional<FileHandle>(std::move(unnamed));
  }
  if (errno == EEXIST) return std::optional<FileHandle>();
  // Not linked (a file system that refuses it): made by its name, after
  // the same decision from the ids.
  return make_by_name_beside(dir, data);
}

Expected<FileHandle, std::string> open_or_make(const FileHandle& dir,
                                               std::optional<unsigned> max_readers) {
  for (;;) {
    FileHandle existing(::openat(dir.fd(), kLockFile, kLockFlags));
    if (existing.is_open()) return existing;
    if (errno == EACCES) return unexpected(lock_file_refusal(dir));
    if (errno != ENOENT) return FileHandle();
    const auto data = data_file_access(dir);
    auto made = data ? make_beside(dir, *data, max_readers) : make_for_new_store(dir);
    if (!made) return unexpected(std::move(made).error());
    if (*made) return std::move(**made);
    // Named by another process meanwhile: open theirs.
  }
}

}  // namespace

Expected<void, std::string> prepare_lock_file(const FileHandle& dir,
                                              std::optional<unsigned> max_readers) {
  auto lock_file = open_or_make(dir, max_readers);
  if (!lock_file) return unexpected(std::move(lock_file).error());
  return allocate_lock_file(*lock_file, max_readers);
}

}  // namespace quorix::lmdb

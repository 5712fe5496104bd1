#include "backend/lmdb/env/lmdb_lock_file_open.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>

#include "backend/lmdb/env/lmdb_file_owner.h"
#include "backend/lmdb/env/lmdb_held_dir.h"
#include "backend/lmdb/env/lmdb_lock_file_refusal.h"
#include "backend/lmdb/env/lmdb_lock_file_access.h"
#include "backend/lmdb/env/lmdb_lock_file_space.h"
#include "backend/lmdb/env/lmdb_user_ids.h"

namespace quorix::lmdb {
namespace {

constexpr const char* kLockFile = "lock.mdb";
constexpr const char* kDataFile = "data.mdb";
// Not followed through a link (a linked lock file is refused before this),
// and opened without blocking, as a lock file in name only could be a FIFO.
constexpr int kLockFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// A lock file this open made or opened; `allocated` where this open
// allocated its blocks already (a copy's, before it was named).
struct LockFile {
  FileHandle file;
  bool allocated = false;
};

// What came of making "lock.mdb": the file; none where another process
// named one meanwhile (open that one); a refusal; or a file that is not
// open where it could not be made for a reason LMDB's own open reports.
using Made = Expected<std::optional<LockFile>, std::string>;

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

// The store's "data.mdb", links followed as LMDB follows them: its access;
// none where there is no such file (a dangling link included: the open
// makes a new store there). An entry that leads nowhere else (a link this
// process cannot follow, a directory, a FIFO) is refused: it is no new
// store, and LMDB would fail on it after "lock.mdb" was made.
Expected<std::optional<FileAccess>, std::string> data_file_access(const FileHandle& dir) {
  FileHandle file(::openat(dir.fd(), kDataFile, O_PATH | O_CLOEXEC));
  if (!file.is_open()) {
    if (errno == ENOENT) return std::optional<FileAccess>();
    return unexpected(data_file_not_opened_refusal(std::generic_category().message(errno)));
  }
  auto access = access_of(file);
  if (!access) {
    return unexpected(data_file_not_opened_refusal(std::generic_category().message(access.error())));
  }
  struct stat status;
  if (::fstat(file.fd(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return unexpected(data_file_not_opened_refusal("not a regular file"));
  }
  return std::optional<FileAccess>(std::move(*access));
}

// Where this process may not open "data.mdb" for reading and writing, as
// LMDB's open will: it would fail after "lock.mdb" was made. Asked by
// opening it (links followed, without blocking), so that ACLs,
// capabilities and immutable files answer as they will then. A read-only
// file system refuses nothing here: LMDB's open reports it, for every user
// alike; nor does any other failure.
std::optional<std::string> data_file_write_refusal(const FileHandle& dir, const FileAccess& data) {
  FileHandle file(::openat(dir.fd(), kDataFile, O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (file.is_open() || (errno != EACCES && errno != EPERM)) return std::nullopt;
  return data_file_access_refusal(dir, data, errno);
}

// The data file's owner, as far as this process can tell; looked up (in a
// user database, perhaps through a service) only where the file `maker`
// makes is not the owner's, the one case that asks.
DataFileOwner owner_of(const FileAccess& data, const LockFileMaker& maker) {
  DataFileOwner owner;
  if (maker.gives_owner) return owner;
  owner.root_everywhere = data.owner == 0 && in_initial_user_namespace();
  // An owner without a number here can be neither looked up nor named.
  owner.nameable = user_has_number(data.owner);
  if (owner.nameable) owner.groups = groups_of_user(data.owner);
  return owner;
}

// A refusal, unless another process named a "lock.mdb" meanwhile (its
// owner, say, opening the store at this moment): that one is opened.
Made refused_unless_made_meanwhile(const FileHandle& dir, std::string refusal) {
  if (identity_in(dir, kLockFile)) return std::optional<LockFile>();
  return unexpected(std::move(refusal));
}

// "lock.mdb" made by its name, flagged to be written in place.
Made make_named(const FileHandle& dir) {
  FileHandle made(::openat(dir.fd(), kLockFile, kLockFlags | O_CREAT | O_EXCL, 0600));
  if (made.is_open()) {
    write_in_place(made);
    return std::optional<LockFile>(LockFile{std::move(made)});
  }
  if (errno == EEXIST) return std::optional<LockFile>();
  if (auto refused = space_refusal(errno)) return unexpected(std::move(*refused));
  return std::optional<LockFile>(LockFile{});
}

// A new store whose "data.mdb" is a dangling link (a store kept on another
// disk): its data file is made first, through the link, 0600 whatever the
// umask (LMDB would make it 0600 less the umask), so that where it cannot be
// made (the other disk not mounted) nothing is made here, not even the
// "lock.mdb" that would keep the store's next opener out: that is the
// refusal. Where "data.mdb" is no link, or its target is there by now, the
// open goes on as for any new store.
Expected<void, std::string> make_linked_data_file(const FileHandle& dir) {
  char target[PATH_MAX];
  const ssize_t length = ::readlinkat(dir.fd(), kDataFile, target, sizeof target - 1);
  if (length < 0) return {};  // no link (nothing there): LMDB makes the file
  target[length] = '\0';
  // Where the link leads, as the kernel follows it from this directory; made
  // only if it is not there, so that no file another process made is taken.
  FileHandle made(::openat(dir.fd(), target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!made.is_open()) {
    if (errno == EEXIST) return {};
    return unexpected(data_file_not_opened_refusal(std::generic_category().message(errno)));
  }
  (void)::fchmod(made.fd(), 0600);
  return {};
}

Made make_for_new_store(const FileHandle& dir) {
  if (auto linked = make_linked_data_file(dir); !linked) {
    return refused_unless_made_meanwhile(dir, std::move(linked).error());
  }
  auto made = make_named(dir);
  // Whatever the umask: a new store is its maker's.
  if (made && *made && (*made)->file.is_open()) (void)::fchmod((*made)->file.fd(), 0600);
  return made;
}

// Gives the new file `file` the data file's owner and group, as far as this
// process may: what it gave.
LockFileMaker give_owner_and_group(const FileHandle& file, const FileAccess& data) {
  LockFileMaker maker;
  if (::fchown(file.fd(), data.owner, data.group) == 0) {
    maker.gives_owner = maker.gives_group = true;
  } else {
    maker.gives_owner = ::geteuid() == data.owner;
    maker.gives_group = ::fchown(file.fd(), static_cast<uid_t>(-1), data.group) == 0;
  }
  struct stat status;
  maker.group = ::fstat(file.fd(), &status) == 0 ? status.st_gid : ::getegid();
  maker.group_seen = maker.gives_group || group_has_number(data.group);
  return maker;
}

// The access of a lock file that `maker` makes beside the data file, or the
// refusal. An ACL naming an id without a number here, which no file can
// take, is the first reason.
Expected<FileAccess, std::string> lock_file_access_for(const FileAccess& data,
                                                       const LockFileMaker& maker) {
  if (data.acl && data.acl->names_an_id_without_number()) {
    return unexpected(access_not_taken_refusal(data, "ACL", EINVAL));
  }
  auto access = lock_file_access(data, maker, owner_of(data, maker));
  if (!access) return unexpected(lock_file_access_refusal(data, access.error()));
  return std::move(*access);
}

// Gives the new file `file`, made by `maker`, the access of a lock file
// beside the data file; the refusal where it may not have it.
std::optional<std::string> give_lock_file_access(const FileHandle& file, const FileAccess& data,
                                                 const LockFileMaker& maker) {
  auto access = lock_file_access_for(data, maker);
  if (!access) return std::move(access).error();
  if (auto not_given = give_mode_and_acl(file, *access)) {
    // An ACL that only names the owner, beside a data file without one, is
    // done without on a file system that keeps none (a data file linked
    // from another disk): the group's bits still let the owner in.
    const bool owner_entry_only = !data.acl && not_given->acl && not_given->error == ENOTSUP;
    if (!owner_entry_only) {
      return access_not_taken_refusal(data, not_given->acl ? "ACL" : "mode", not_given->error);
    }
  }
  return std::nullopt;
}

// Beside the data file, by its name, where no unnamed file can be made: the
// decision is taken from the ids before anything is made.
Made make_by_name_beside(const FileHandle& dir, const FileAccess& data) {
  const bool gives_any_owner = may_give_owner(data.owner, data.group);
  LockFileMaker predicted;
  predicted.gives_owner = ::geteuid() == data.owner || gives_any_owner;
  predicted.gives_group = gives_any_owner || may_give_group(dir, data.group);
  predicted.group = predicted.gives_group ? data.group : group_of_new_file(dir);
  predicted.group_seen = predicted.gives_group || group_has_number(data.group);
  if (auto access = lock_file_access_for(data, predicted); !access) {
    return refused_unless_made_meanwhile(dir, std::move(access).error());
  }
  auto made = make_named(dir);
  if (made && *made && (*made)->file.is_open()) {
    const FileHandle& file = (*made)->file;
    // Named already: what the file cannot take is not known beforehand, and
    // it stays as far as it could be given.
    (void)give_lock_file_access(file, data, give_owner_and_group(file, data));
  }
  return made;
}

// The owner and group first, so that the decision rests on what the file
// has; then its bits and ACL (this process still owns it, or is root).
Made make_beside(const FileHandle& dir, const FileAccess& data,
                 std::optional<unsigned> max_readers) {
  FileHandle unnamed(::openat(dir.fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!unnamed.is_open()) {
    if (auto refused = space_refusal(errno)) return unexpected(std::move(*refused));
    return make_by_name_beside(dir, data);
  }
  write_in_place(unnamed);
  if (auto refusal = give_lock_file_access(unnamed, data, give_owner_and_group(unnamed, data))) {
    return refused_unless_made_meanwhile(dir, std::move(*refusal));
  }
  if (auto allocated = allocate_lock_file(unnamed, max_readers); !allocated) {
    return unexpected(std::move(allocated).error());
  }
  const std::string unnamed_name = proc_fd_name(unnamed.fd());
  if (::linkat(AT_FDCWD, unnamed_name.c_str(), dir.fd(), kLockFile, AT_SYMLINK_FOLLOW) == 0) {
    return std::optional<LockFile>(LockFile{std::move(unnamed), true});
  }
  if (errno == EEXIST) return std::optional<LockFile>();
  // Not linked (a file system that refuses it): made by its name, after the
  // same decision from the ids.
  return make_by_name_beside(dir, data);
}

// The missing "lock.mdb" made: for a new store, or beside the existing data
// file where this process may open that file as LMDB will.
Made make_lock_file(const FileHandle& dir, std::optional<unsigned> max_readers) {
  auto data = data_file_access(dir);
  if (!data) return refused_unless_made_meanwhile(dir, std::move(data).error());
  if (!*data) return make_for_new_store(dir);
  if (auto refusal = data_file_write_refusal(dir, **data)) {
    return refused_unless_made_meanwhile(dir, std::move(*refusal));
  }
  return make_beside(dir, **data, max_readers);
}

Expected<LockFile, std::string> open_or_make(const FileHandle& dir,
                                             std::optional<unsigned> max_readers) {
  for (;;) {
    FileHandle existing(::openat(dir.fd(), kLockFile, kLockFlags));
    if (existing.is_open()) return LockFile{std::move(existing)};
    if (errno == EACCES) return unexpected(lock_file_refusal(dir));
    if (errno != ENOENT) return LockFile{};
    auto made = make_lock_file(dir, max_readers);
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
  // Allocated again, a copy's file could be refused for space on a nearly
  // full file system (XFS) once it has its name, which no refusal may leave.
  if (lock_file->allocated) return {};
  return allocate_lock_file(lock_file->file, max_readers);
}

}  // namespace quorix::lmdb

#include "backend/lmdb/env/lmdb_lock_file_open.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "backend/lmdb/env/lmdb_file_owner.h"
#include "backend/lmdb/env/lmdb_held_dir.h"
#include "backend/lmdb/env/lmdb_lock_file_refusal.h"
#include "backend/lmdb/env/lmdb_lock_file_space.h"

namespace quorix::lmdb {
namespace {

constexpr const char* kLockFile = "lock.mdb";
constexpr const char* kDataFile = "data.mdb";
// Not followed through a link (a linked lock file is refused before this),
// and opened without blocking, as a lock file in name only could be a FIFO.
constexpr int kLockFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// What came of making "lock.mdb": the file; none where another process
// named one meanwhile (open that one); a refusal; or a descriptor that is not
// open where it could not be made for a reason LMDB's own open reports.
using Made = Expected<std::optional<FileHandle>, std::string>;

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
std::optional<FileAccess> data_file_access(const FileHandle& dir) {
  FileHandle file(::openat(dir.fd(), kDataFile, O_PATH | O_CLOEXEC));
  struct stat status;
  if (!file.is_open() || ::fstat(file.fd(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  auto access = access_of(file);
  if (!access) return std::nullopt;
  return std::move(*access);
}

// The access a lock file made beside the data file takes: the data file's,
// with read and write for its owner, however the owner is named.
FileAccess lock_file_access(const FileAccess& data) {
  FileAccess lock = data;
  lock.bits |= S_IRUSR | S_IWUSR;
  if (lock.acl) lock.acl = lock.acl->with_read_write_for(data.owner);
  return lock;
}

// A refusal, unless another process named a "lock.mdb" meanwhile (its
// owner, say, opening the store at this moment): that one is opened.
Made refused_unless_made_meanwhile(const FileHandle& dir, std::string refusal) {
  if (identity_in(dir, kLockFile)) return std::optional<FileHandle>();
  return unexpected(std::move(refusal));
}

// "lock.mdb" made by its name, flagged to be written in place.
Made make_named(const FileHandle& dir) {
  FileHandle made(::openat(dir.fd(), kLockFile, kLockFlags | O_CREAT | O_EXCL, 0600));
  if (made.is_open()) {
    write_in_place(made);
    return std::optional<FileHandle>(std::move(made));
  }
  if (errno == EEXIST) return std::optional<FileHandle>();
  if (auto refused = space_refusal(errno)) return unexpected(std::move(*refused));
  return std::optional<FileHandle>(FileHandle());
}

Made make_for_new_store(const FileHandle& dir) {
  auto made = make_named(dir);
  // Whatever the umask: a new store is its maker's.
  if (made && *made && (*made)->is_open()) (void)::fchmod((*made)->fd(), 0600);
  return made;
}

// Beside the data file, by its name, where no unnamed file can be made: the
// decision is taken from the ids before anything is made (root is taken to
// give any owner where it may read and write the data file).
Made make_by_name_beside(const FileHandle& dir, const FileAccess& data) {
  if (::geteuid() != data.owner) {
    auto refusal = data_file_access_refusal(dir, data);
    if (!refusal && ::geteuid() != 0) {
      refusal = owner_kept_out_refusal(data, may_give_group(dir, data.group));
    }
    if (refusal) return refused_unless_made_meanwhile(dir, std::move(*refusal));
  }
  auto made = make_named(dir);
  if (made && *made && (*made)->is_open()) (void)give_access_of(**made, lock_file_access(data));
  return made;
}

Made make_beside(const FileHandle& dir, const FileAccess& data,
                 std::optional<unsigned> max_readers) {
  FileHandle unnamed(::openat(dir.fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!unnamed.is_open()) {
    if (auto refused = space_refusal(errno)) return unexpected(std::move(*refused));
    return make_by_name_beside(dir, data);
  }
  write_in_place(unnamed);
  const AccessGiven given = give_access_of(unnamed, lock_file_access(data));
  std::optional<std::string> refusal;
  if (!given.acl) {
    refusal = acl_not_taken_refusal(data, given.acl_error);
  } else if (!given.owner && ::geteuid() != data.owner) {
    refusal = data_file_access_refusal(dir, data);
    if (!refusal) refusal = owner_kept_out_refusal(data, given.group);
  }
  if (refusal) return refused_unless_made_meanwhile(dir, std::move(*refusal));
  if (auto allocated = allocate_lock_file(unnamed, max_readers); !allocated) {
    return unexpected(std::move(allocated).error());
  }
  const std::string unnamed_name = proc_fd_name(unnamed.fd());
  if (::linkat(AT_FDCWD, unnamed_name.c_str(), dir.fd(), kLockFile, AT_SYMLINK_FOLLOW) == 0) {
    return std::optional<FileHandle>(std::move(unnamed));
  }
  if (errno == EEXIST) return std::optional<FileHandle>();
  // Not linked (a file system that refuses it): made by its name, after the
  // same decision from the ids.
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

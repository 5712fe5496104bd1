#include "backend/lmdb/env/lmdb_lock_file_space.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "backend/lmdb/env/lmdb_file_owner.h"

namespace quorix::lmdb {
namespace {

constexpr uint64_t kLockHeaderBytes = 192;
constexpr uint64_t kReaderSlotBytes = 64;
constexpr unsigned kDefaultMaxReaders = 126;

bool out_of_space(int error) { return error == ENOSPC || error == EDQUOT; }

// The system's text alone, as the refusal of the open.
std::string space_text(int error) { return std::generic_category().message(error); }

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

// Whether the blocks of the first `bytes` of `file` are all allocated, so
// there is nothing to ask for: on a full disk some file systems (XFS) refuse
// fallocate even for a range that is wholly allocated already.
bool already_allocated(const FileHandle& file, const struct stat& now, uint64_t bytes) {
  if (static_cast<uint64_t>(now.st_blocks) * 512 < bytes) return false;
  const off_t first_hole = ::lseek(file.fd(), 0, SEEK_HOLE);
  return first_hole >= now.st_size;
}

// "lock.mdb" of `dir`, made when missing. None where it cannot be opened
// for a reason other than space: LMDB's own open then reports it. Not
// followed through a link (a linked lock file is refused before this), and
// opened without blocking, as a lock file in name only could be a FIFO.
Expected<FileHandle, std::string> open_or_make_lock_file(const FileHandle& dir) {
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  FileHandle made(::openat(dir.fd(), "lock.mdb", kFlags | O_CREAT | O_EXCL, 0600));
  if (made.is_open()) {
    write_in_place(made);
    struct stat data_file;
    if (::fstatat(dir.fd(), "data.mdb", &data_file, 0) == 0 && S_ISREG(data_file.st_mode)) {
      // Every opener writes the lock table, the owner of a read-only data
      // file included.
      data_file.st_mode |= S_IRUSR | S_IWUSR;
      (void)give_owner_of(made, data_file);
    } else {
      (void)::fchmod(made.fd(), 0600);  // whatever the umask: a new store is its maker's
    }
    return made;
  }
  if (errno != EEXIST) {
    if (out_of_space(errno)) return unexpected(space_text(errno));
    return FileHandle();
  }
  return FileHandle(::openat(dir.fd(), "lock.mdb", kFlags));
}

}  // namespace

uint64_t new_lock_file_bytes(std::optional<unsigned> max_readers) {
  const unsigned readers = std::max(max_readers.value_or(kDefaultMaxReaders), 1u);
  return kLockHeaderBytes + (readers - 1) * kReaderSlotBytes;
}

Expected<void, std::string> allocate_lock_file(const FileHandle& lock_file,
                                               std::optional<unsigned> max_readers) {
  struct stat now;
  if (!lock_file.is_open() || ::fstat(lock_file.fd(), &now) != 0 || !S_ISREG(now.st_mode)) {
    return {};
  }
  const uint64_t bytes = std::max<uint64_t>(now.st_size, new_lock_file_bytes(max_readers));
  if (already_allocated(lock_file, now, bytes)) return {};
  int rc;
  while ((rc = ::fallocate(lock_file.fd(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes))) !=
             0 &&
         errno == EINTR) {
  }
  // Any other failure (no support, a file that cannot grow) leaves the open
  // as it was before this step.
  if (rc != 0 && out_of_space(errno)) return unexpected(space_text(errno));
  return {};
}

Expected<void, std::string> prepare_lock_file(const FileHandle& dir,
                                              std::optional<unsigned> max_readers) {
  auto lock_file = open_or_make_lock_file(dir);
  if (!lock_file) return unexpected(std::move(lock_file).error());
  return allocate_lock_file(*lock_file, max_readers);
}

}  // namespace quorix::lmdb

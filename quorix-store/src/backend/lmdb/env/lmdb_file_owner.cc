#include "backend/lmdb/env/lmdb_file_owner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "backend/lmdb/env/lmdb_held_dir.h"

namespace quorix::lmdb {

void make_new_data_file(const FileHandle& dir) {
  FileHandle made(::openat(dir.fd(), "data.mdb",
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (made.is_open()) (void)::fchmod(made.fd(), 0600);
}

Expected<FileAccess, int> access_of(const FileHandle& file) {
  struct stat status;
  if (::fstat(file.fd(), &status) != 0) return unexpected(errno);
  FileAccess access;
  access.owner = status.st_uid;
  access.group = status.st_gid;
  access.bits = status.st_mode & 0777;
  auto acl = read_access_acl(file.fd());
  // An O_PATH descriptor has no attributes of its own to read; its name
  // under /proc reaches the file.
  if (!acl && acl.error() == EBADF) acl = read_access_acl(proc_fd_name(file.fd()));
  if (acl) {
    access.acl = std::move(*acl);
  } else {
    access.acl_error = acl.error();
  }
  return access;
}

std::optional<AccessNotGiven> give_mode_and_acl(const FileHandle& file, const FileAccess& model) {
  if (::fchmod(file.fd(), model.bits) != 0) return AccessNotGiven{false, errno};
  // After the bits: the kernel sets the ACL's owner, mask and other entries
  // from a chmod, and the mode's bits from the ACL. A model on a file system
  // without ACLs has none, and the file keeps none either (not one taken
  // from its directory's default ACL, where its own file system keeps them).
  if (model.acl_error != 0 && model.acl_error != ENOTSUP) {
    return AccessNotGiven{true, model.acl_error};
  }
  if (auto written = write_access_acl(file.fd(), model.acl); !written) {
    return AccessNotGiven{true, written.error()};
  }
  return std::nullopt;
}

}  // namespace quorix::lmdb

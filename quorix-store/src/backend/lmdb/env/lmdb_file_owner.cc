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

AccessGiven give_access_of(const FileHandle& file, const FileAccess& model) {
  AccessGiven given;
  const bool bits_given = ::fchmod(file.fd(), model.bits) == 0;
  // After the bits: the kernel sets the ACL's owner, mask and other entries
  // from a chmod, and the mode's bits from the ACL.
  if (model.acl_error == ENOTSUP) {
    given.acl = true;
  } else if (model.acl_error != 0) {
    given.acl_error = model.acl_error;
  } else if (auto written = write_access_acl(file.fd(), model.acl); written) {
    given.acl = true;
  } else {
    given.acl_error = written.error();
  }
  if (::fchown(file.fd(), model.owner, model.group) == 0) {
    given.owner = bits_given;
    given.group = true;
    return given;
  }
  // Not root: a member of the file's group can still give that group, and
  // with the bits it carries the owner may open the store through it.
  given.group = ::fchown(file.fd(), static_cast<uid_t>(-1), model.group) == 0;
  if (!given.group) {
    if (given.acl && model.acl) {
      (void)write_access_acl(file.fd(), model.acl->without_owning_group());
    } else {
      (void)::fchmod(file.fd(), model.bits & ~static_cast<mode_t>(070));
    }
  }
  return given;
}

}  // namespace quorix::lmdb

#include "backend/lmdb/env/lmdb_file_owner.h"

#include <fcntl.h>
#include <unistd.h>

namespace quorix::lmdb {

void make_new_data_file(const FileHandle& dir) {
  FileHandle made(::openat(dir.fd(), "data.mdb",
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (made.is_open()) (void)::fchmod(made.fd(), 0600);
}

bool give_owner_of(const FileHandle& file, const struct stat& model) {
  // The bits first, while this process still owns the file: once it has
  // given the file away, only root may change them.
  const bool bits_given = ::fchmod(file.fd(), model.st_mode & 0777) == 0;
  if (::fchown(file.fd(), model.st_uid, model.st_gid) == 0) return bits_given;
  // Not root: a member of the file's group can still give that group, and
  // with the bits it carries the owner may open the store through it.
  (void)::fchown(file.fd(), static_cast<uid_t>(-1), model.st_gid);
  return false;
}

}  // namespace quorix::lmdb

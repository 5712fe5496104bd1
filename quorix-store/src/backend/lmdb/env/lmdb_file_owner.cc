#include "backend/lmdb/env/lmdb_file_owner.h"

#include <unistd.h>

namespace quorix::lmdb {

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

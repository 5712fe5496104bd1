// A file's access ACL, as the kernel keeps it: the extended attribute
// "system.posix_acl_access", a version word and 8-byte entries (tag,
// permission bits, user or group id), all little-endian.
//
// A file with a POSIX ACL grants access beyond its owner, group and mode:
// named users and groups, and a mask that the group bits of `stat` show in
// place of the owning group's own permission. A file made beside a store's
// data file must take that ACL with its owner and bits, or the users the
// owner shared the store with are locked out, and a group the owner kept
// out may be let in. Nothing here needs libacl.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "model/base/expected.h"

namespace quorix::lmdb {

class AccessAcl {
 public:
  // The attribute's bytes, checked: none when they are not a version-2 ACL.
  static std::optional<AccessAcl> parse(std::string bytes);
  const std::string& bytes() const { return bytes_; }

  // Whether the owning group (its own entry, within the mask) may read and
  // write the file.
  bool group_may_read_write() const;
  // This ACL with read and write added to the owning user's entry and to
  // every named entry of the user `uid`.
  AccessAcl with_read_write_for(uid_t uid) const;
  // This ACL with no permission for the owning group's own entry.
  AccessAcl without_owning_group() const;

 private:
  explicit AccessAcl(std::string bytes) : bytes_(std::move(bytes)) {}
  // This ACL with each entry's permission bits as `perm_of` gives them.
  AccessAcl with_perms(
      const std::function<uint16_t(uint16_t tag, uint32_t id, uint16_t perm)>& perm_of) const;
  std::string bytes_;
};

// The access ACL of the open file `fd`: none when it has none (its mode
// alone says who may open it); an error is errno (ENOTSUP: the file system
// keeps no ACLs).
Expected<std::optional<AccessAcl>, int> read_access_acl(int fd);
// The same for the file the path `path` leads to (links followed).
Expected<std::optional<AccessAcl>, int> read_access_acl(const std::string& path);

// Gives the open file `fd` the access ACL `acl`, or removes its own where
// `acl` is none (as a file takes one from its directory's default ACL). The
// kernel sets the mode's permission bits from the ACL. An error is errno.
Expected<void, int> write_access_acl(int fd, const std::optional<AccessAcl>& acl);

}  // namespace quorix::lmdb

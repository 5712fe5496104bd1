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
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/base/expected.h"

namespace quorix::lmdb {

// One entry: its tag, its permission bits (4 read, 2 write, 1 execute) and,
// for a named user or group, the id (kAclNoId for the others). A user
// namespace shows an id it has no number for as kAclNoId too.
struct AclEntry {
  uint16_t tag;
  uint16_t perm;
  uint32_t id;
  bool operator==(const AclEntry&) const = default;
};

// Entry tags and permission bits, as the kernel defines them.
inline constexpr uint16_t kAclUserObj = 0x01;
inline constexpr uint16_t kAclUser = 0x02;
inline constexpr uint16_t kAclGroupObj = 0x04;
inline constexpr uint16_t kAclGroup = 0x08;
inline constexpr uint16_t kAclMask = 0x10;
inline constexpr uint16_t kAclOther = 0x20;
inline constexpr uint32_t kAclNoId = 0xffffffff;
inline constexpr uint16_t kAclReadWrite = 0x4 | 0x2;

class AccessAcl {
 public:
  // The attribute's bytes, checked: none when they are not a version-2 ACL.
  static std::optional<AccessAcl> parse(std::string bytes);
  // The ACL of `entries`, put in the order the kernel takes them in (by tag,
  // then by id).
  static AccessAcl of(std::vector<AclEntry> entries);
  const std::string& bytes() const { return bytes_; }
  std::vector<AclEntry> entries() const;
  // Whether an entry names a user or group that has no number in this
  // process's user namespace: no file can be given such an ACL here.
  bool names_an_id_without_number() const;

 private:
  explicit AccessAcl(std::string bytes) : bytes_(std::move(bytes)) {}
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

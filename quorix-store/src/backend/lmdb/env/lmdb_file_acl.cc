#include "backend/lmdb/env/lmdb_file_acl.h"

#include <sys/xattr.h>

#include <cerrno>
#include <functional>

#include "model/records/record_codec.h"

namespace quorix::lmdb {
namespace {

constexpr const char* kAccessAclName = "system.posix_acl_access";
constexpr uint32_t kAclVersion = 2;
constexpr size_t kHeaderBytes = 4;
constexpr size_t kEntryBytes = 8;

// Entry tags and permission bits, as the kernel defines them.
constexpr uint16_t kUserObj = 0x01;
constexpr uint16_t kUser = 0x02;
constexpr uint16_t kGroupObj = 0x04;
constexpr uint16_t kMask = 0x10;
constexpr uint16_t kReadWrite = 0x4 | 0x2;

// Entry `entry`'s fields: tag, permission bits, user or group id.
size_t entry_at(size_t entry) { return kHeaderBytes + entry * kEntryBytes; }
uint16_t tag_at(const std::string& bytes, size_t entry) {
  return load_little_endian<uint16_t>(bytes.data() + entry_at(entry));
}
uint16_t perm_at(const std::string& bytes, size_t entry) {
  return load_little_endian<uint16_t>(bytes.data() + entry_at(entry) + 2);
}
uint32_t id_at(const std::string& bytes, size_t entry) {
  return load_little_endian<uint32_t>(bytes.data() + entry_at(entry) + 4);
}
size_t entries_in(const std::string& bytes) { return (bytes.size() - kHeaderBytes) / kEntryBytes; }

// One attribute read by `get` (getxattr or fgetxattr with the size and
// buffer given): sized first, read again if it grew meanwhile.
Expected<std::optional<AccessAcl>, int> read_with(
    const std::function<ssize_t(void*, size_t)>& get) {
  for (;;) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) {
      if (errno == ENODATA) return std::optional<AccessAcl>();
      return unexpected(errno);
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    const ssize_t read = get(bytes.data(), bytes.size());
    if (read < 0) {
      if (errno == ERANGE) continue;  // grew since it was sized
      if (errno == ENODATA) return std::optional<AccessAcl>();  // removed meanwhile
      return unexpected(errno);
    }
    bytes.resize(static_cast<size_t>(read));
    auto acl = AccessAcl::parse(std::move(bytes));
    if (!acl) return unexpected(EINVAL);
    return acl;
  }
}

}  // namespace

std::optional<AccessAcl> AccessAcl::parse(std::string bytes) {
  if (bytes.size() < kHeaderBytes || (bytes.size() - kHeaderBytes) % kEntryBytes != 0 ||
      load_little_endian<uint32_t>(bytes.data()) != kAclVersion) {
    return std::nullopt;
  }
  return AccessAcl(std::move(bytes));
}

bool AccessAcl::group_may_read_write() const {
  uint16_t group = 0;
  uint16_t mask = kReadWrite;  // no mask: the group entry alone
  for (size_t i = 0; i < entries_in(bytes_); ++i) {
    if (tag_at(bytes_, i) == kGroupObj) group = perm_at(bytes_, i);
    if (tag_at(bytes_, i) == kMask) mask = perm_at(bytes_, i);
  }
  return (group & mask & kReadWrite) == kReadWrite;
}

AccessAcl AccessAcl::with_read_write_for(uid_t uid) const {
  return with_perms([uid](uint16_t tag, uint32_t id, uint16_t perm) -> uint16_t {
    return tag == kUserObj || (tag == kUser && id == uid) ? perm | kReadWrite : perm;
  });
}

AccessAcl AccessAcl::without_owning_group() const {
  return with_perms([](uint16_t tag, uint32_t, uint16_t perm) -> uint16_t {
    return tag == kGroupObj ? 0 : perm;
  });
}

AccessAcl AccessAcl::with_perms(
    const std::function<uint16_t(uint16_t tag, uint32_t id, uint16_t perm)>& perm_of) const {
  std::string bytes = bytes_;
  for (size_t i = 0; i < entries_in(bytes); ++i) {
    store_little_endian<uint16_t>(perm_of(tag_at(bytes, i), id_at(bytes, i), perm_at(bytes, i)),
                                  bytes.data() + entry_at(i) + 2);
  }
  return AccessAcl(std::move(bytes));
}

Expected<std::optional<AccessAcl>, int> read_access_acl(int fd) {
  return read_with([fd](void* buffer, size_t size) {
    return ::fgetxattr(fd, kAccessAclName, buffer, size);
  });
}

Expected<std::optional<AccessAcl>, int> read_access_acl(const std::string& path) {
  return read_with([&path](void* buffer, size_t size) {
    return ::getxattr(path.c_str(), kAccessAclName, buffer, size);
  });
}

Expected<void, int> write_access_acl(int fd, const std::optional<AccessAcl>& acl) {
  if (acl) {
    if (::fsetxattr(fd, kAccessAclName, acl->bytes().data(), acl->bytes().size(), 0) != 0) {
      return unexpected(errno);
    }
    return {};
  }
  // No ACL to remove is no error; nor is a file system that keeps none.
  if (::fremovexattr(fd, kAccessAclName) != 0 && errno != ENODATA && errno != ENOTSUP) {
    return unexpected(errno);
  }
  return {};
}

}  // namespace quorix::lmdb

#include "backend/lmdb/env/lmdb_file_acl.h"

#include <sys/xattr.h>

#include <cerrno>
#include <functional>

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

uint32_t little_endian(const std::string& bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = width; i-- > 0;) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

uint16_t tag_at(const std::string& bytes, size_t entry) {
  return static_cast<uint16_t>(little_endian(bytes, kHeaderBytes + entry * kEntryBytes, 2));
}
uint16_t perm_at(const std::string& bytes, size_t entry) {
  return static_cast<uint16_t>(little_endian(bytes, kHeaderBytes + entry * kEntryBytes + 2, 2));
}
uint32_t id_at(const std::string& bytes, size_t entry) {
  return little_endian(bytes, kHeaderBytes + entry * kEntryBytes + 4, 4);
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
      little_endian(bytes, 0, 4) != kAclVersion) {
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
  std::string bytes = bytes_;
  for (size_t i = 0; i < entries_in(bytes); ++i) {
    const uint16_t tag = tag_at(bytes, i);
    if (tag == kUserObj || (tag == kUser && id_at(bytes, i) == uid)) {
      // The permission bits sit in the entry's low byte.
      bytes[kHeaderBytes + i * kEntryBytes + 2] |= static_cast<char>(kReadWrite);
    }
  }
  return AccessAcl(std::move(bytes));
}

AccessAcl AccessAcl::without_owning_group() const {
  std::string bytes = bytes_;
  for (size_t i = 0; i < entries_in(bytes); ++i) {
    if (tag_at(bytes, i) == kGroupObj) bytes[kHeaderBytes + i * kEntryBytes + 2] = 0;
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

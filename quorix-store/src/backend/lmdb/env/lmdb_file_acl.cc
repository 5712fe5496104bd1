/*
 * Reads, builds and writes the kernel's POSIX access ACL attribute as raw bytes. read_with wraps
 * getxattr or fgetxattr: it asks for the size, reads, and hands the bytes to AccessAcl::parse,
 * which checks only length and version. AccessAcl::of sorts entries and encodes them; entries
 * decodes them back. write_access_acl either sets the bytes or removes the attribute.
 */
#include "backend/lmdb/env/lmdb_file_acl.h"

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "model/records/record_codec.h"

namespace quorix::lmdb {
namespace {

constexpr const char* kAccessAclName = "system.posix_acl_access";
constexpr uint32_t kAclVersion = 2;
constexpr size_t kHeaderBytes = 4;
constexpr size_t kEntryBytes = 8;

// Offset of entry n: for n = 2 it is 4 + 2 * 8 = 20. entry_at(count) is also the full byte length,
// which AccessAcl::of uses to size its buffer.
size_t entry_at(size_t entry) { return kHeaderBytes + entry * kEntryBytes; }
// Exact only for bytes that parse accepted, where the length past the header is a whole number of
// entries.
size_t entries_in(const std::string& bytes) { return (bytes.size() - kHeaderBytes) / kEntryBytes; }

// One attribute read by `get` (getxattr or fgetxattr with the size and
// buffer given): sized first, read again if it grew meanwhile.
Expected<std::optional<AccessAcl>, int> read_with(
    const std::function<ssize_t(void*, size_t)>& get) {
  for (;;) {
    // A null buffer with size 0 asks only for the attribute's current length.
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
    // Bytes from the kernel that are not a version-2 ACL come back as EINVAL.
    if (!acl) return unexpected(EINVAL);
    return acl;
  }
}

}  // namespace

std::optional<AccessAcl> AccessAcl::parse(std::string bytes) {
  // Only the length and the version are checked, not tags, ids or order. A 12-byte string (header
  // plus one entry) passes if its first word is 2; 13 bytes fail.
  if (bytes.size() < kHeaderBytes || (bytes.size() - kHeaderBytes) % kEntryBytes != 0 ||
      load_little_endian<uint32_t>(bytes.data()) != kAclVersion) {
    return std::nullopt;
  }
  return AccessAcl(std::move(bytes));
}

AccessAcl AccessAcl::of(std::vector<AclEntry> entries) {
  // Pairs compare the tag first, then the id, which gives the kernel's order.
  std::sort(entries.begin(), entries.end(), [](const AclEntry& a, const AclEntry& b) {
    return std::pair(a.tag, a.id) < std::pair(b.tag, b.id);
  });
  std::string bytes(entry_at(entries.size()), '\0');
  store_little_endian<uint32_t>(kAclVersion, bytes.data());
  for (size_t i = 0; i < entries.size(); ++i) {
    char* at = bytes.data() + entry_at(i);
    // Each 8-byte entry holds the tag at +0, the permission bits at +2 and the id at +4.
    store_little_endian(entries[i].tag, at);
    store_little_endian(entries[i].perm, at + 2);
    store_little_endian(entries[i].id, at + 4);
  }
  return AccessAcl(std::move(bytes));
}

std::vector<AclEntry> AccessAcl::entries() const {
  std::vector<AclEntry> entries;
  for (size_t i = 0; i < entries_in(bytes_); ++i) {
    const char* at = bytes_.data() + entry_at(i);
    entries.push_back({load_little_endian<uint16_t>(at), load_little_endian<uint16_t>(at + 2),
                       load_little_endian<uint32_t>(at + 4)});
  }
  return entries;
}

bool AccessAcl::names_an_id_without_number() const {
  const auto all = entries();
  return std::any_of(all.begin(), all.end(), [](const AclEntry& entry) {
    // Only named user and group entries need a real id; the owner, owning group, mask and other
    // entries carry kAclNoId anyway.
    return (entry.tag == kAclUser || entry.tag == kAclGroup) && entry.id == kAclNoId;
  });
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
    // Flags 0 creates the attribute or replaces one already there.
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

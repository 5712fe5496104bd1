// Test support for ACLs: the bytes of an access or default ACL's extended
// attribute, as the kernel lays them out (version 2, then one little-endian
// tag, permission and id an entry), built from a list of entries.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace quorix::testing_support {

struct AclEntry {
  uint16_t tag;
  uint16_t perm;
  uint32_t id;
};

inline constexpr uint16_t kAclUserObj = 0x01;
inline constexpr uint16_t kAclUser = 0x02;
inline constexpr uint16_t kAclGroupObj = 0x04;
inline constexpr uint16_t kAclMask = 0x10;
inline constexpr uint16_t kAclOther = 0x20;
inline constexpr uint32_t kAclNoId = 0xffffffff;

inline std::string acl_bytes(std::initializer_list<AclEntry> entries) {
  std::string bytes;
  const auto put = [&bytes](uint32_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>(value >> (8 * i) & 0xff));
  };
  put(2, 4);
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return bytes;
}

}  // namespace quorix::testing_support

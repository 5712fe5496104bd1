// Test support for ACLs: the bytes of an access or default ACL's extended
// attribute, as the kernel lays them out (version 2, then one little-endian
// tag, permission and id an entry), built from a list of entries.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "model/records/record_codec.h"

// Named by one using-directive in the tests that build ACLs.
namespace quorix::testing_support::acl_entries {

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
  std::string bytes(4 + 8 * entries.size(), '\0');
  store_little_endian<uint32_t>(2, bytes.data());
  size_t at = 4;
  for (const AclEntry& e : entries) {
    store_little_endian(e.tag, bytes.data() + at);
    store_little_endian(e.perm, bytes.data() + at + 2);
    store_little_endian(e.id, bytes.data() + at + 4);
    at += 8;
  }
  return bytes;
}

}  // namespace quorix::testing_support::acl_entries

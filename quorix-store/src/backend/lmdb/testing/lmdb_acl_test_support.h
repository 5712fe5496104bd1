// Test support for ACLs: the bytes of an access or default ACL's extended
// attribute, as the kernel lays them out (version 2, then one little-endian
// tag, permission and id an entry), built from a list of entries.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "backend/lmdb/env/lmdb_file_acl.h"
#include "model/records/record_codec.h"

// Named by one using-directive in the tests that build ACLs.
namespace quorix::testing_support::acl_entries {

using lmdb::AclEntry;
using lmdb::kAclGroup;
using lmdb::kAclGroupObj;
using lmdb::kAclMask;
using lmdb::kAclNoId;
using lmdb::kAclOther;
using lmdb::kAclUser;
using lmdb::kAclUserObj;

// Laid out here byte by byte, not by AccessAcl::of, so that a test compares
// the module's bytes with the kernel's layout.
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

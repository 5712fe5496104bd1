#include "backend/lmdb/env/lmdb_lock_file_access.h"

#include <algorithm>

namespace quorix::lmdb {
namespace {

bool gives_read_write(uint16_t perm, uint16_t mask) {
  return (perm & mask & kAclReadWrite) == kAclReadWrite;
}

bool contains(const std::vector<gid_t>& groups, uint32_t group) {
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// The entries of `access`: its ACL's, or, without one, its bits' (owner,
// group, other), which the kernel reads the same way with no mask.
std::vector<AclEntry> entries_of(const FileAccess& access) {
  if (access.acl) return access.acl->entries();
  const auto bits = [&](int shift) { return static_cast<uint16_t>((access.bits >> shift) & 07); };
  return {{kAclUserObj, bits(6), kAclNoId},
          {kAclGroupObj, bits(3), kAclNoId},
          {kAclOther, bits(0), kAclNoId}};
}

// The one entry tagged `tag`; a mask that is not there masks nothing.
uint16_t perm_of(const std::vector<AclEntry>& entries, uint16_t tag) {
  for (const AclEntry& entry : entries) {
    if (entry.tag == tag) return entry.perm;
  }
  return tag == kAclMask ? 07 : 0;
}

void set_perm(std::vector<AclEntry>& entries, uint16_t tag, uint16_t perm) {
  for (AclEntry& entry : entries) {
    if (entry.tag == tag) entry.perm = perm;
  }
}

bool has_mask(const std::vector<AclEntry>& entries) {
  return std::any_of(entries.begin(), entries.end(),
                     [](const AclEntry& entry) { return entry.tag == kAclMask; });
}

// How the kernel's access check lets `user`, in the groups `groups` and not
// the file's owner, read and write a file of group `file_group`: an entry
// naming the user decides alone; else, where the user is in the file's
// group or a named group, one of those entries must give both read and
// write (two that give one each do not do); else the other entry.
enum class Grant { kNo, kNamed, kGroup, kOther };

Grant grant_of(const std::vector<AclEntry>& entries, gid_t file_group, uid_t user,
               const std::vector<gid_t>& groups) {
  const uint16_t mask = perm_of(entries, kAclMask);
  for (const AclEntry& entry : entries) {
    if (entry.tag == kAclUser && entry.id == user) {
      return gives_read_write(entry.perm, mask) ? Grant::kNamed : Grant::kNo;
    }
  }
  bool in_a_group = false;
  for (const AclEntry& entry : entries) {
    const bool member = (entry.tag == kAclGroupObj && contains(groups, file_group)) ||
                        (entry.tag == kAclGroup && contains(groups, entry.id));
    if (!member) continue;
    if (gives_read_write(entry.perm, mask)) return Grant::kGroup;
    in_a_group = true;
  }
  if (in_a_group) return Grant::kNo;
  return gives_read_write(perm_of(entries, kAclOther), 07) ? Grant::kOther : Grant::kNo;
}

// Whether a user named by no entry may read and write the file, or not,
// depending on its groups: unless the other entry and every group's entry
// (within the mask) give read and write.
bool groups_decide(const std::vector<AclEntry>& entries) {
  const uint16_t mask = perm_of(entries, kAclMask);
  return !gives_read_write(perm_of(entries, kAclOther), 07) ||
         std::any_of(entries.begin(), entries.end(), [&](const AclEntry& entry) {
           return (entry.tag == kAclGroupObj || entry.tag == kAclGroup) &&
                  !gives_read_write(entry.perm, mask);
         });
}

// `data`'s access with the entries `entries`: bits as the kernel shows them
// (the mask in the group's place), and an ACL where `data` has one or the
// entries are more than the bits can say.
FileAccess access_with(const FileAccess& data, const std::vector<AclEntry>& entries) {
  FileAccess access = data;
  const uint16_t group_bits = perm_of(entries, has_mask(entries) ? kAclMask : kAclGroupObj);
  access.bits = static_cast<mode_t>(perm_of(entries, kAclUserObj) << 6 | group_bits << 3 |
                                    perm_of(entries, kAclOther));
  if (data.acl || entries.size() > 3) access.acl = AccessAcl::of(entries);
  return access;
}

}  // namespace

Expected<FileAccess, LockFileRefusal> lock_file_access(const FileAccess& data,
                                                       const LockFileMaker& maker,
                                                       const DataFileOwner& owner) {
  std::vector<AclEntry> entries = entries_of(data);
  for (AclEntry& entry : entries) {
    if (entry.tag == kAclUserObj || (entry.tag == kAclUser && entry.id == data.owner)) {
      entry.perm |= kAclReadWrite;
    }
  }
  const uint16_t mask = perm_of(entries, kAclMask);
  const uint16_t other = perm_of(entries, kAclOther);
  const bool group_lets_in = gives_read_write(perm_of(entries, kAclGroupObj), mask);
  const bool other_lets_in = gives_read_write(other, 07);
  const bool named_groups_let_in =
      std::all_of(entries.begin(), entries.end(), [&](const AclEntry& entry) {
        return entry.tag != kAclGroup || gives_read_write(entry.perm, mask);
      });
  // Whether the owning group's members get in otherwise than they would as
  // anyone else: then the file must have the group.
  const bool group_decides =
      group_lets_in != other_lets_in || (other_lets_in && !named_groups_let_in);
  if (!maker.gives_group) set_perm(entries, kAclGroupObj, group_decides ? 0 : other);

  const bool group_out = !maker.gives_group && group_decides;
  // Whether the owner gets in whatever its groups: the file's owner, root,
  // or named by an entry.
  bool owner_in_by_name = maker.gives_owner || owner.root_everywhere;
  if (!owner_in_by_name) {
    const std::vector<gid_t> groups = owner.groups.value_or(std::vector<gid_t>{data.group});
    const Grant grant = grant_of(entries, maker.group, data.owner, groups);
    owner_in_by_name = grant == Grant::kNamed;
    if (grant == Grant::kNo) {
      return unexpected(!maker.gives_group            ? LockFileRefusal::kOwnerOutGroupNotGiven
                        : contains(groups, data.group) ? LockFileRefusal::kOwnerOutGroupMayNot
                                                       : LockFileRefusal::kOwnerOutNotInGroup);
    }
  }
  if (group_out && (!maker.gives_owner || !maker.group_seen)) {
    return unexpected(group_lets_in ? LockFileRefusal::kKeepsMembersOut
                                    : LockFileRefusal::kLetsOthersIn);
  }
  // An entry naming the owner, masked as the groups' entries are, so that no
  // one else's answer changes; where that mask would not let it read and
  // write, it would not help.
  const uint16_t entry_mask = has_mask(entries) ? mask : perm_of(entries, kAclGroupObj);
  if (!owner_in_by_name && groups_decide(entries) && data.acl_error == 0 &&
      gives_read_write(kAclReadWrite, entry_mask)) {
    if (!owner.nameable) return unexpected(LockFileRefusal::kOwnerNotNameable);
    if (!has_mask(entries)) entries.push_back({kAclMask, entry_mask, kAclNoId});
    entries.push_back({kAclUser, kAclReadWrite, data.owner});
  }
  return access_with(data, entries);
}

}  // namespace quorix::lmdb

// The access a "lock.mdb" made beside an existing "data.mdb" is given, and
// whether it may be made at all, decided as the kernel's access check
// (acl(5)) would decide who may read and write each file.
//
// Every opener writes the lock table, so the lock file must let in every
// user the data file lets in, and no other. It takes the data file's bits
// and ACL, with read and write for the data file's owner under any of its
// names; but a process may not give the file that owner (only root may),
// and perhaps not its group either, and then users change class:
//  - the owner is no longer the file's owner: it gets in only through an
//    entry naming it, a group, or the other entry;
//  - without the data file's group, that group's members fall to the named
//    entries and the other entry, and the file's own group takes the
//    owning group's entry. The file is made only where that changes no
//    one's answer: where the owning group's entry gives read and write
//    exactly where the other entry does (and where both do, every named
//    group's entry does too); its own group then gets the other entry's
//    permissions. Made by the owner itself, where the answer does depend on
//    the group, its own group gets nothing: the owner's own store, the
//    owner's call (see the docs).
// Where the group is not seen to be given, not even the data file's owner
// makes the file. Where the owner's answer depends on its groups, the file
// also names the owner with read and write: the kernel asks the groups of
// the owner's process, which may not be the ones the group database lists.
#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

#include "backend/lmdb/env/lmdb_file_owner.h"
#include "model/base/expected.h"

namespace quorix::lmdb {

// What the process making the lock file gives it.
struct LockFileMaker {
  bool gives_owner = false;  // the file is the data file owner's
  bool gives_group = false;  // the file has the data file's group
  gid_t group = 0;           // the group the file has
  // Whether this process can tell that the file has the data file's group:
  // not where that group has no number in its user namespace (a set-group-
  // ID directory may have given it unseen).
  bool group_seen = true;
};

// The data file's owner, as far as this process can tell.
struct DataFileOwner {
  // Root of the initial user namespace, whom file permissions never keep out.
  bool root_everywhere = false;
  // Its groups by its user entry; none where it has none, and it then
  // counts as a member of the data file's group alone.
  std::optional<std::vector<gid_t>> groups;
  // Whether an ACL entry can name it: not where it has no number in this
  // process's user namespace.
  bool nameable = true;
};

// Why a lock file may not be made.
enum class LockFileRefusal {
  // The owner would be kept out: no group given (this process may not give
  // the data file's group), no entry of a group the owner is in that gives
  // read and write (the owner in the data file's group), or no group it is
  // in at all.
  kOwnerOutGroupNotGiven,
  kOwnerOutGroupMayNot,
  kOwnerOutNotInGroup,
  // The group not given: its members, whose own entry let them in, would be
  // kept out; or users the data file keeps out would be let in.
  kKeepsMembersOut,
  kLetsOthersIn,
  // The owner's answer depends on groups of its that this process cannot
  // tell, and no entry can name it here.
  kOwnerNotNameable,
};

// The access to give a lock file made by `maker` beside a data file of
// access `data` (its owner and group are the data file's); a refusal where
// the file would keep out a user the data file lets in, or let in one it
// keeps out. A named entry for the owner is added only where `data` shows
// that the file system keeps ACLs.
Expected<FileAccess, LockFileRefusal> lock_file_access(const FileAccess& data,
                                                       const LockFileMaker& maker,
                                                       const DataFileOwner& owner);

}  // namespace quorix::lmdb

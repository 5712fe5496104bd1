// Why an open may not make a store's missing "lock.mdb", or open an existing
// one, and the texts that say so (lmdb_lock_file_open.h decides when).
//
// Every opener writes the lock table, so a "lock.mdb" that the owner of
// "data.mdb" may not write keeps that owner out of its own store, and one
// without the data file's ACL keeps out the users the store was shared
// with. Each text names the file, its owner and group by number, its mode in
// four octal digits ("with an ACL" where it has one) and this process's
// user, says why, and, where another opener can help, what to do: open the
// store first as its owner or as root. None of them is a lock held
// elsewhere: each holds kWhoMayOpenText, which keeps it from reading as
// "already open".
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "backend/lmdb/env/lmdb_file_owner.h"
#include "io/file_io.h"

namespace quorix::lmdb {

inline constexpr std::string_view kWhoMayOpenText = ", and this process is user ";

// The refusal of the existing "lock.mdb" of `dir`, which this process may
// not open.
std::string lock_file_refusal(const FileHandle& dir);

// Where this process may not read and write the "data.mdb" of `dir` (whose
// access is `data`): every open of this module opens it so, and would fail
// after making "lock.mdb".
std::optional<std::string> data_file_access_refusal(const FileHandle& dir,
                                                    const FileAccess& data);

// Where a "lock.mdb" that this process makes but cannot give the data
// file's owner would keep that owner out: unless the file has the data
// file's group (`group_given`), that group may read and write the data file
// (with an ACL, its own entry within the mask), and the owner is a member
// of it as far as this process can tell (by its user entry and group list;
// an owner with no user entry, as numeric users in containers often are,
// counts as a member).
std::optional<std::string> owner_kept_out_refusal(const FileAccess& data, bool group_given);

// Where "lock.mdb" could not take the data file's ACL: `error` is why.
std::string acl_not_taken_refusal(const FileAccess& data, int error);

// Whether a file this process makes in `dir` can take the group `group`:
// one of its own, or the group a set-group-ID directory gives.
bool may_give_group(const FileHandle& dir, gid_t group);

}  // namespace quorix::lmdb

// Why an open may not make a store's missing "lock.mdb", or open an existing
// one, and the texts that say so (lmdb_lock_file_open.h decides when).
//
// Every opener writes the lock table, so a "lock.mdb" that the owner of
// "data.mdb" may not write keeps that owner out of its own store, and one
// without the data file's ACL keeps out the users the store was shared
// with. Most texts name the file, its owner and group by number (with "no
// number in this user namespace" where the namespace has none for them),
// its mode in four octal digits ("with an ACL" where it has one) and this
// process's user, say why, and, where another opener can help, who: one
// outside this user namespace where an id without a number is the cause,
// the owner where this process is root, else the owner or root. None of
// them is a lock held elsewhere: each holds kWhoMayOpenText or
// kDataFileNotOpenedText, which keep it from reading as "already open".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "backend/lmdb/env/lmdb_file_owner.h"
#include "backend/lmdb/env/lmdb_lock_file_access.h"
#include "io/file_io.h"

namespace quorix::lmdb {

inline constexpr std::string_view kWhoMayOpenText = ", and this process is user ";
inline constexpr std::string_view kDataFileNotOpenedText = "data.mdb cannot be opened by this process";

// The refusal of the existing "lock.mdb" of `dir`, which this process may
// not open.
std::string lock_file_refusal(const FileHandle& dir);

// Where the "data.mdb" of `dir` cannot be followed to a regular file, so
// that the directory holds no new store either: `reason` is the system's
// text, or "not a regular file".
std::string data_file_not_opened_refusal(std::string_view reason);

// Where this process may not open the "data.mdb" of `dir` (whose access is
// `data`) for reading and writing, as every open of this module does;
// `error` is why (EACCES, EPERM). The data file's owner, and a process that
// may give it that owner, get the system's text alone.
std::string data_file_access_refusal(const FileHandle& dir, const FileAccess& data, int error);

// Where the "lock.mdb" this process would make beside a data file of access
// `data` would keep a user out, or let one in (lmdb_lock_file_access.h).
std::string lock_file_access_refusal(const FileAccess& data, LockFileRefusal why);

// Where "lock.mdb" could not take the data file's ACL, or bits (`what`: "ACL",
// "mode"): `error` is why.
std::string access_not_taken_refusal(const FileAccess& data, std::string_view what, int error);

}  // namespace quorix::lmdb

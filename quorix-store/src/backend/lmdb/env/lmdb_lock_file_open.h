// "lock.mdb" opened, or made, before LMDB opens an environment.
//
// Every opener of a store writes its lock table, so a "lock.mdb" that the
// owner of "data.mdb" may not write keeps that owner out of its own store.
// An existing lock file is opened as it is. A missing one is made:
//  - for a new store (no "data.mdb"): empty, 0600 whatever the umask;
//  - beside an existing "data.mdb" (a copy, a restored backup): with its
//    permission bits, read and write added for the owner, its access ACL,
//    read and write added for the owner's entries (lmdb_file_acl.h), and
//    its owner and group. Made by the data file's owner, or by a process
//    that may give the file that owner (root), it is the owner's. Any other
//    process makes it only for a group store: where it may itself read and
//    write "data.mdb", may give the new file the data file's group, that
//    group may read and write the data file, and the data file's owner is a
//    member of it as far as this process can tell (an owner with no user
//    entry, as numeric users in containers often are, counts as one).
//    Otherwise the open is refused, naming the data file's owner, group and
//    mode, and nothing is made.
// The decision is taken before the file has its name: it is made unnamed
// (O_TMPFILE), given its owner, access, write-in-place flag and blocks,
// then linked in as "lock.mdb", never over one another process made
// meanwhile (that one is then used). A "lock.mdb" once named is never
// removed: another process may have opened it. Where the file system makes
// no unnamed files, the same decision is taken from the ids alone, and the
// file is made by its name.
//
// An existing "lock.mdb" that this process may not open (EACCES) refuses
// the open with a text naming its owner, group and mode, before any data
// file is made. Neither refusal is a lock held elsewhere: both hold
// kWhoMayOpenText, which keeps them from reading as "already open".
//
// The blocks are then allocated (lmdb_lock_file_space.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "io/file_io.h"
#include "model/base/expected.h"

namespace quorix::lmdb {

inline constexpr std::string_view kWhoMayOpenText = ", and this process is user ";

// For an open that makes a new environment in the directory `dir` (no
// environment of this process has its "lock.mdb" open: this opens and
// closes a descriptor of it). A failure is the refusal's text; where the
// file cannot be opened or made for any other reason, nothing is refused
// and LMDB's own open reports it.
Expected<void, std::string> prepare_lock_file(const FileHandle& dir,
                                              std::optional<unsigned> max_readers);

}  // namespace quorix::lmdb

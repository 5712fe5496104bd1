// "lock.mdb" opened, or made, before LMDB opens an environment.
//
// Every opener of a store writes its lock table, so a "lock.mdb" that the
// owner of "data.mdb", or a user the store was shared with, may not write
// keeps them out. An existing lock file is opened as it is. A missing one
// is made:
//  - for a new store (no "data.mdb"): empty, 0600 whatever the umask;
//  - beside an existing "data.mdb" (a copy, a restored backup): with its
//    permission bits, read and write added for the owner, its access ACL,
//    read and write added for the owner's entries (lmdb_file_acl.h), and
//    its owner and group. Made by the data file's owner, or by a process
//    that may give the file that owner (root), it is the owner's. Any other
//    process makes it only for a group store (lmdb_lock_file_refusal.h).
//    Where the file cannot have that access (an ACL it cannot take, an
//    owner that would be kept out), the open is refused and nothing is made.
// The decision is taken before the file has its name: it is made unnamed
// (O_TMPFILE), given its owner, access, write-in-place flag and blocks,
// then linked in as "lock.mdb", never over one another process made
// meanwhile (that one is then used, and so it is when one appears just as
// this open would refuse). A "lock.mdb" once named is never removed: another
// process may have opened it. Where the file system makes or links no
// unnamed files, the decision is taken from the ids before the file is made
// by its name (root counts as giving any owner where it may read and write
// the data file; an ACL the file then cannot take is not known beforehand).
//
// An existing "lock.mdb" that this process may not open (EACCES) refuses
// the open with a text naming its owner, group and mode, before any data
// file is made.
//
// The blocks are then allocated (lmdb_lock_file_space.h).
#pragma once

#include <optional>
#include <string>

#include "io/file_io.h"
#include "model/base/expected.h"

namespace quorix::lmdb {

// For an open that makes a new environment in the directory `dir` (no
// environment of this process has its "lock.mdb" open: this opens and
// closes a descriptor of it). A failure is the refusal's text; where the
// file cannot be opened or made for any other reason, nothing is refused
// and LMDB's own open reports it.
Expected<void, std::string> prepare_lock_file(const FileHandle& dir,
                                              std::optional<unsigned> max_readers);

}  // namespace quorix::lmdb

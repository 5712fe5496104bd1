// "lock.mdb" opened, or made, before LMDB opens an environment.
//
// Every opener of a store writes its lock table, so a "lock.mdb" that the
// owner of "data.mdb", or a user the store was shared with, may not write
// keeps them out. An existing lock file is opened as it is. A missing one
// is made:
//  - for a new store (no "data.mdb", or a dangling link): empty, 0600
//    whatever the umask;
//  - beside an existing "data.mdb" (a copy, a restored backup): only where
//    this process may open the data file for reading and writing, as LMDB
//    will; with its owner and group as far as this process may give them,
//    and the bits and ACL that let in exactly the users the data file lets
//    in (lmdb_lock_file_access.h). Where no such file can be made, the open
//    is refused and nothing is made (lmdb_lock_file_refusal.h).
// A "data.mdb" that cannot be followed to a regular file is refused too: it
// is no new store. The decision is taken before the file has its name: it
// is made unnamed (O_TMPFILE), given its owner and group, then its access,
// write-in-place flag and blocks, and linked in as "lock.mdb", never over
// one another process made meanwhile (that one is then used, and so it is
// when one appears just as this open would refuse). A "lock.mdb" once named
// is never removed: another process may have opened it. Where the file
// system makes or links no unnamed files, the decision is taken from the
// ids before the file is made by its name (an ACL the file then cannot take
// is not known beforehand).
//
// An existing "lock.mdb" that this process may not open (EACCES) refuses
// the open with a text naming its owner, group and mode, before any data
// file is made.
//
// The blocks of a file made by its name, or found, are then allocated
// (lmdb_lock_file_space.h); a copy's, allocated before it was named, are not
// asked for again.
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

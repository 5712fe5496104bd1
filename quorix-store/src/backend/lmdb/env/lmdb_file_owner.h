// Who may open a store: a file that maintenance or an open makes beside the
// store's data file takes that file's owner, group and permission bits.
//
// Stores are made with mode 0600, so each belongs to the user who made it,
// or to whoever an administrator gave it to. A file made by someone else
// (root running compaction, a group member opening a copied data file
// first) would otherwise be theirs, and lock the store's owner out.
#pragma once

#include <sys/stat.h>

#include "io/file_io.h"

namespace quorix::lmdb {

// Gives the open file `file` the permission bits of `model`, then its owner
// and group; where the owner cannot be given, at least the group. True only
// when owner, group and bits were all given.
bool give_owner_of(const FileHandle& file, const struct stat& model);

}  // namespace quorix::lmdb

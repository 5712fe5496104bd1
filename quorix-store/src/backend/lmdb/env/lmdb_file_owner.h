// Who may open a store: a new store's files are its maker's alone, and a
// file that maintenance or an open makes beside the store's data file takes
// that file's owner, group and permission bits.
//
// Stores are made with mode 0600, so each belongs to the user who made it,
// or to whoever an administrator gave it to. A file made by someone else
// (root running compaction, a group member opening a copied data file
// first) would otherwise be theirs, and lock the store's owner out.
#pragma once

#include <sys/stat.h>

#include "io/file_io.h"

namespace quorix::lmdb {

// Makes the empty "data.mdb" of a new store in the directory `dir`, mode
// 0600 whatever the umask: LMDB would make it 0600 less the umask, and a
// umask that takes the owner's bits leaves a store its maker cannot open.
// LMDB takes an empty data file for a new store. Nothing happens where a
// "data.mdb" exists (a dangling link included) or cannot be made: LMDB's
// own open then goes as it would have.
void make_new_data_file(const FileHandle& dir);

// Gives the open file `file` the permission bits of `model`, then its owner
// and group; where the owner cannot be given, at least the group. True only
// when owner, group and bits were all given.
bool give_owner_of(const FileHandle& file, const struct stat& model);

}  // namespace quorix::lmdb

// Who may open a store: a new store's files are its maker's alone, and a
// file that maintenance or an open makes beside the store's data file takes
// that file's owner, group, permission bits and access ACL.
//
// Stores are made with mode 0600, so each belongs to the user who made it,
// or to whoever an administrator gave it to, and shared it with (a group,
// an ACL). A file made by someone else (root running compaction, a group
// member opening a copied data file first) would otherwise be theirs, and
// lock the store's owner, or the users it was shared with, out.
#pragma once

#include <sys/types.h>

#include <optional>

#include "backend/lmdb/env/lmdb_file_acl.h"
#include "io/file_io.h"
#include "model/base/expected.h"

namespace quorix::lmdb {

// Makes the empty "data.mdb" of a new store in the directory `dir`, mode
// 0600 whatever the umask: LMDB would make it 0600 less the umask, and a
// umask that takes the owner's bits leaves a store its maker cannot open.
// LMDB takes an empty data file for a new store. Nothing happens where a
// "data.mdb" exists (a dangling link included) or cannot be made: LMDB's
// own open then goes as it would have.
void make_new_data_file(const FileHandle& dir);

// Who may open a file.
struct FileAccess {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t bits = 0;  // the permission bits, 0777
  // Its access ACL, or none where it has none.
  std::optional<AccessAcl> acl;
  // Why the ACL could not be read (errno), 0 where it was: ENOTSUP where
  // the file system keeps no ACLs, and a file made to its likeness then
  // has none.
  int acl_error = 0;
};

// The access of the open file `file` (an O_PATH descriptor too); an error
// is the errno of its stat.
Expected<FileAccess, int> access_of(const FileHandle& file);

// Where give_mode_and_acl could not give a part: whether it was the ACL
// (else the bits), and why (errno; for the ACL, also the errno of its
// reading, in the model).
struct AccessNotGiven {
  bool acl;
  int error;
};

// Gives the file `file` the permission bits and the ACL of `model`, or
// removes its own ACL where the model has none, or is on a file system that
// keeps none (a file takes one from its directory's default ACL).
std::optional<AccessNotGiven> give_mode_and_acl(const FileHandle& file, const FileAccess& model);

}  // namespace quorix::lmdb

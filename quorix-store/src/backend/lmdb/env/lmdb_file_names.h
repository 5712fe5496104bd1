// A store's files have one name each. LMDB keeps its locks, reader table
// and transaction counter in "lock.mdb", and POSIX drops every fcntl lock a
// process holds on a file when the process closes any descriptor of it. An
// environment opened on another name of an open store's files would, at its
// close (or LMDB's close after a failed open), silently unlock that store
// for every other process; across processes, two names of one "lock.mdb" or
// "data.mdb" put two stores' lock regions or data on one file. Another
// process's names are not in this process's registry, so hard links, a
// linked "lock.mdb" and a single file bind-mounted into a directory are
// refused wherever they are; a symbolically linked "data.mdb" is refused
// only where this process has the file open.
//
// other_name_refusal looks at the files of a directory an open is about to
// make an environment in (never opening them, links followed as LMDB
// follows them) and gives the refusal when
// - "lock.mdb" is a symbolic link;
// - "lock.mdb" or "data.mdb" (links followed) is a regular file with more
//   than one hard link;
// - either file, links followed, is one of `open_elsewhere`: the files of
//   the environments this process has open in other directories;
// - either file, links followed, is the root of a mount (where the kernel
//   reports it), asked last so that the refusal above names the store.
// Anything else (a missing file, a directory in its place) is left to LMDB.
// The text names the file, what is wrong with it and what to do, and
// always contains kOneNameText, by which callers tell these refusals.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "backend/lmdb/env/lmdb_held_dir.h"

namespace quorix::lmdb {

inline constexpr std::string_view kOneNameText = "a store's files must have one name each";

// A file an environment of this process has open, and the directory the
// environment was opened in.
struct OpenStoreFile {
  FileIdentity identity;
  const HeldDirectory* directory;
};

std::optional<std::string> other_name_refusal(const HeldDirectory& dir,
                                              std::span<const OpenStoreFile> open_elsewhere);

}  // namespace quorix::lmdb

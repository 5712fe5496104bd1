// A store's files have one name each. LMDB keeps its locks, reader table
// and transaction counter in "lock.mdb", and POSIX drops every fcntl lock a
// process holds on a file when the process closes any descriptor of it. An
// environment opened on another name of an open store's files would, at its
// close (or LMDB's close after a failed open), silently unlock that store
// for every other process; across processes, two names of one "lock.mdb" or
// "data.mdb" put two stores' lock regions or data on one file. No registry
// sees another process's names, so another name is refused wherever it is.
//
// other_name_refusal looks at the files of a directory an open is about to
// make an environment in (never opening them, links followed as LMDB
// follows them) and gives the refusal when
// - "lock.mdb" is a symbolic link, or has more than one hard link;
// - "data.mdb" (links followed) has more than one hard link;
// - either file, links followed, is one of `open_elsewhere`: the files of
//   the environments this process has open in other directories (a
//   symbolically linked "data.mdb" is otherwise allowed).
// The text names the file and says what to do.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "backend/lmdb/env/lmdb_held_dir.h"

namespace quorix::lmdb {

inline constexpr std::string_view kOneNameText = "a store's files must have one name each";

std::optional<std::string> other_name_refusal(const HeldDirectory& dir,
                                              std::span<const FileIdentity> open_elsewhere);

}  // namespace quorix::lmdb

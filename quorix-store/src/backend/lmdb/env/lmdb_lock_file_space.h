// Disk space for "lock.mdb" before LMDB maps it.
//
// LMDB keeps its reader table in "lock.mdb", a sparse file it writes only
// through a shared memory map. A first write to a page the file system
// cannot back raises SIGBUS, which kills the process: on a full disk, a new
// store's open, or the first reader to take a slot on a page never written,
// would die instead of failing. So before LMDB opens an environment, the
// file's blocks are allocated for the larger of its size and the size LMDB
// gives a new lock file for the environment's reader count; LMDB then
// extends a smaller file only into blocks that are already there.
//
// The file's size and bytes are never changed here: LMDB sizes it, and
// another program may have it mapped at the size it made it. So the blocks
// are allocated with fallocate's FALLOC_FL_KEEP_SIZE, never by writing
// (posix_fallocate writes zeros where a file system cannot allocate: into a
// live lock table). Where the file system cannot allocate, the open goes on
// as it would have; only a lack of space refuses it, with the system's text
// alone (a text naming the lock file would read as "already open").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "io/file_io.h"
#include "model/base/expected.h"

namespace quorix::lmdb {

// The size LMDB gives a new "lock.mdb" for `max_readers` reader slots
// (unset: LMDB's default, 126): a 192-byte header and 64 bytes a slot past
// the first, the layout of the liblmdb this module is built with.
uint64_t new_lock_file_bytes(std::optional<unsigned> max_readers);

// The refusal of an open for a lack of space (ENOSPC, EDQUOT): the system's
// text alone. None for any other error.
std::optional<std::string> space_refusal(int error);

// Allocates the blocks of the open "lock.mdb" `lock_file`, through that
// descriptor (lmdb_lock_file_open.h opens or makes it; a process that holds
// locks on the file passes its own descriptor, since closing any other one
// would drop them).
Expected<void, std::string> allocate_lock_file(const FileHandle& lock_file,
                                               std::optional<unsigned> max_readers);

}  // namespace quorix::lmdb

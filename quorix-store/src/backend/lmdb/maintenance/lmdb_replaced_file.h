// The data file that a compaction replaced, made unreadable to LMDB.
//
// An outside reader may hold the replaced file open (it opened "data.mdb"
// before the rename and then waited for the lock). Once the lock is handed
// on it would read that file's meta pages against the new lock region and
// answer stale counts, or fail with MDB_MAP_RESIZED forever. With both meta
// pages overwritten, LMDB refuses the file (MDB_INVALID) instead.
#pragma once

#include "io/file_io.h"

namespace quorix {

// Overwrites the two meta pages of `replaced` (page size taken from its own
// meta page) with zeros, but only when it is a file that nothing names any
// more and not `replacement` itself; anything else is left untouched.
// True when the pages were overwritten. Best effort: the compaction has
// succeeded whatever happens here.
bool retire_replaced_data_file(const FileHandle& replaced, const FileHandle& replacement);

}  // namespace quorix

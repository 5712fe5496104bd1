// The file steps of compaction, run while this process has closed the
// store's environment and no other process has it open.
//
// lock_store_exclusively makes sure of the second: every LMDB opener holds a
// shared fcntl lock on byte 0 of "lock.mdb" while it has the environment
// open, and waits for that byte while another process holds it
// exclusively. fcntl locks belong to the process: closing any descriptor of
// "lock.mdb" in this process drops the lock, so nothing may open that file
// while it is held (the copy reads through environments that leave it
// alone, MDB_RDONLY | MDB_NOLOCK).
//
// replace_with_compacted_copy then swaps the data file for a compacted copy
// with one atomic rename, so that a crash at any point leaves either the old
// file or the new one, never a mixture:
//   1. remove a copy left by a crashed run, make "compact_tmp/data.mdb"
//      with the owner, group, permission bits and access ACL of "data.mdb"
//      (or no ACL where it has none, whatever the directory's default ACL;
//      refused, with nothing written, where this process may not give them),
//      copy "data.mdb" compacted into it, fsync it;
//   2. check the copy: every database holds as many entries as before;
//   3. when it is smaller, rename it over "data.mdb" and fsync the
//      directory; otherwise discard it;
//   4. retire the replaced file (below), remove "compact_tmp" (its failure
//      is ignored).
// Every step works on descriptors: the store directory is the one the
// environment was opened in (lmdb_held_dir.h), whatever its path leads to
// now; "compact_tmp" and the files are opened once, never through a link,
// and named relative to their directory (the *at calls; LMDB reads the
// files through /proc/self/fd). A "compact_tmp" that is not a directory of
// its own, a link above all, is refused and left alone, so compaction never
// touches anything outside its store.
//
// Retiring the replaced file: an outside reader that opens the store with
// LMDB's lock while this runs opens "data.mdb" first and then waits for the
// lock, so it may hold the old file. Once the rename is durable, the old
// file's two meta pages are overwritten (when nothing names that file any
// more) before the lock is handed on, and such a reader is refused with
// MDB_INVALID instead of reading the old file against the new lock region.
// A reader that takes no lock at all (MDB_NOLOCK) cannot be protected.
// Contexts: "create compact dir", "compact open", "compact copy",
// "compact sync", "compact verify", "compact rename".
#pragma once

#include <functional>
#include <string_view>

#include "backend/lmdb/env/lmdb_env.h"
#include "backend/lmdb/layout/lmdb_tuning.h"
#include "io/file_io.h"
#include "model/base/store_error.h"

namespace quorix {

inline constexpr std::string_view kDatabaseInUseText = "database in use";

// The directory `env` was opened in, opened for the steps below, once sure
// that the environment can be opened there again and that the directory
// still holds the environment's own "data.mdb" and "lock.mdb": a store
// deleted, or whose files were replaced, or whose "lock.mdb" was removed, is
// refused ("compact open", naming which) before anything is closed or
// created. A "data.mdb" or "lock.mdb" that is a symbolic link is refused
// too. A "lock.mdb" made anew by another process's open is refused as
// "database in use": processes still on the removed one could not be
// locked out.
StoreResult<FileHandle> open_store_directory(const lmdb::Environment& env);

// "lock.mdb" of `store_dir`, locked exclusively without waiting; fails with
// kDatabaseInUseText when another process has the store open. Once locked,
// the lock region is marked uninitialised (its magic number zeroed): after
// the swap its counters describe the old file, and an opener that waited
// for the lock would trust them and write the new file wrongly. The next
// opener that has the lock to itself initialises the region again (the
// reopen after compaction does so under this lock, so that openers waiting
// meet a fresh region); if this process dies first, a waiting opener finds
// the region invalid and fails with MDB_INVALID instead.
StoreResult<FileHandle> lock_store_exclusively(const FileHandle& store_dir);

// Steps 1 to 4 above; true when "data.mdb" was replaced by a smaller file,
// false when the copy was not smaller (and was discarded). `hook` is the
// crash-test seam of LmdbTuning.
StoreResult<bool> replace_with_compacted_copy(const FileHandle& store_dir,
                                              const std::function<void(CompactStep)>& hook);

}  // namespace quorix

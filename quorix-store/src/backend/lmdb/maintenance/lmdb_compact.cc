// LmdbBackend::compact: the data file replaced by a compacted copy, whose
// file steps are in lmdb_compact_copy.h.
// The environment must be closed for that, in this process and every other:
// a data file replaced under an open environment would lose every later
// write. So compact refuses ("database in use") while another store of this
// process shares the environment or another process has it open, and
// otherwise closes it, swaps the file and opens it again, with the same
// caches: the claims, and so the caches, are unchanged.
// Contexts: those of lmdb_compact_copy.h, and "compact reopen" (the store is
// then left closed).
#include <utility>

#include "backend/lmdb/env/lmdb_error.h"
#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/maintenance/lmdb_compact_copy.h"

namespace quorix {

StoreResult<bool> LmdbBackend::compact() {
  require_env();
  if (read_only) return unexpected(StoreError::read_only());
  if (auto flushed = flush_meta(); !flushed) return unexpected(flushed.error());
  // The directory the environment was opened in, wherever it is now.
  auto store_dir = open_store_directory(*env);
  if (!store_dir) return unexpected(std::move(store_dir).error());
  auto reservation = lmdb::close_sole_holder(env);
  if (!reservation) {
    return unexpected(StoreError{StoreErrorKind::ProvenanceError, std::string(kDatabaseInUseText)});
  }

  auto lock = lock_store_exclusively(*store_dir);
  const StoreResult<bool> compacted =
      lock ? replace_with_compacted_copy(*store_dir, tuning.compact_step_hook)
           : StoreResult<bool>(unexpected(lock.error()));
  // Reopened while the lock is held, the environment finds itself alone and
  // initialises the lock region afresh for the new file; only then does
  // LMDB turn the lock into its shared one and let waiting openers in.
  auto reopened = reservation->reopen(lock ? std::move(*lock) : FileHandle());
  if (!reopened) return unexpected(io_error_with_context("compact reopen", reopened.error()));
  auto databases = LmdbDatabases::open(**reopened);
  if (!databases) return unexpected(std::move(databases).error());
  env = std::move(*reopened);
  dbs = *databases;
  return compacted;
}

}  // namespace quorix

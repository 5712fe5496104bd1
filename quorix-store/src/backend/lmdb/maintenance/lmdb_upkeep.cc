// Environment upkeep: stale reader slots and reader-table occupancy.
// reader_check and reader_info do not test read_only.
// Context: "clear_stale_readers".
#include <utility>

#include "backend/lmdb/env/lmdb_error.h"
#include "backend/lmdb/lmdb_backend.h"

namespace quorix {

StoreResult<size_t> LmdbBackend::reader_check() const {
  int cleared = 0;
  if (const int rc = require_env().reader_check(cleared)) {
    return unexpected(lmdb_error_with_context("clear_stale_readers", rc));
  }
  return static_cast<size_t>(cleared);
}

std::pair<uint32_t, uint32_t> LmdbBackend::reader_info() const {
  const lmdb::Environment& environment = require_env();
  MDB_envinfo info{};
  if (environment.info(info) != 0) return {0, 0};
  return {environment.readers_in_use(), info.me_maxreaders};
}

}  // namespace quorix

// Environment upkeep: stale reader slots, reader-table occupancy and the
// compacting copy. None of these tests read_only.
//
// compact writes into "compact_tmp" under the store directory. LMDB creates
// the copy's file exclusively, so a copy left by an earlier call is removed
// first; otherwise every compaction after the first would fail. The copy is
// never swapped in here: the live environment (shared by every store of the
// process, maybe by other processes) keeps its data file mapped, and a file
// replaced under it would lose every later write.
// Contexts: "clear_stale_readers", "create compact dir", "compact copy".
#include <filesystem>
#include <system_error>

#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/lmdb_error.h"

namespace quorix {
namespace {

constexpr std::string_view kCompactDir = "compact_tmp";
constexpr std::string_view kDataFile = "data.mdb";

}  // namespace

StoreResult<size_t> LmdbBackend::reader_check() const {
  int cleared = 0;
  if (const int rc = require_env().reader_check(cleared)) {
    return unexpected(lmdb_error_with_context("clear_stale_readers", rc));
  }
  return static_cast<size_t>(cleared);
}

std::pair<uint32_t, uint32_t> LmdbBackend::reader_info() const {
  MDB_envinfo info{};
  if (require_env().info(info) != 0) return {0, 0};
  return {info.me_numreaders, info.me_maxreaders};
}

StoreResult<bool> LmdbBackend::compact() const {
  const lmdb::Environment& environment = require_env();
  const std::filesystem::path dir = path / kCompactDir;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return unexpected(io_error_with_context("create compact dir", ec.message()));
  std::filesystem::remove(dir / kDataFile, ec);
  if (const int rc = environment.copy_compact(dir)) {
    return unexpected(lmdb_error_with_context("compact copy", rc));
  }
  return true;
}

}  // namespace quorix

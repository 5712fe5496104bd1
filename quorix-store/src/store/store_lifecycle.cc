// Opening, flushing and closing a store.
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "model/nul_text.h"
#include "store/store.h"

namespace quorix {
namespace {

// Stores written by the old single-file format are plain files; they cannot
// be converted, and opening one as a directory would fail obscurely.
bool is_legacy_database_file(const std::string& db_path) {
  std::error_code unreadable_means_absent;
  return std::filesystem::is_regular_file(db_path, unreadable_means_absent);
}

}  // namespace

StoreResult<Store> Store::open(const std::string& db_path) {
  if (auto path = refuse_nul_in_path(db_path); !path) return unexpected(path.error());
  if (is_legacy_database_file(db_path)) {
    return unexpected(StoreError{StoreErrorKind::ProvenanceError,
                                 "Legacy database format detected at " + db_path +
                                     ". Only LMDB databases are supported. Please re-create "
                                     "the database."});
  }
  auto backend = LmdbBackend::open(db_path);
  if (!backend) return unexpected(std::move(backend).error());
  return Store(std::make_unique<LmdbBackend>(std::move(*backend)), false);
}

StoreResult<Store> Store::open_read_only(const std::string& db_path) {
  if (auto path = refuse_nul_in_path(db_path); !path) return unexpected(path.error());
  auto backend = LmdbBackend::open_read_only(db_path);
  if (!backend) return unexpected(std::move(backend).error());
  return Store(std::make_unique<LmdbBackend>(std::move(*backend)), true);
}

StoreResult<void> Store::close() {
  if (auto flushed = lmdb().flush_meta(); !flushed) return flushed;
  // Not waiting for the environment to close: another store of this process
  // may hold it for as long as it likes.
  (void)lmdb().close_env();
  return {};
}

StoreResult<void> Store::checkpoint() { return lmdb().flush_meta(); }

uint32_t Store::schema_version() const { return lmdb().schema_version(); }

}  // namespace quorix

// Opening, flushing and closing a store.
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "model/base/nul_text.h"
#include "store/store.h"
#include "store/store_dispatch.h"

namespace quorix {
namespace {

// An LMDB store checkpoints nothing on insert; the value only matters to the
// in-memory back end, which a store from open never holds.
constexpr uint64_t kOpenAutoCheckpointEvery = 1000;

// The schema an in-memory store reports; it stamps no file.
constexpr uint32_t kMemorySchemaVersion = 3;

// Stores written by the old single-file format are plain files; they cannot
// be converted, and opening one as a directory would fail obscurely.
bool is_legacy_database_file(const std::string& db_path) {
  std::error_code unreadable_means_absent;
  return std::filesystem::is_regular_file(db_path, unreadable_means_absent);
}

// A file named "data.mdb" is most likely a store's data file given in place
// of its directory; re-creating the database, as the legacy refusal advises,
// would lose it. Names the directory to open instead, as the path gives it.
// Not for a linked data file: its directory and the one holding the file it
// leads to are two stores over one file, and a process opening one while
// another has the other open loses claims. That hint names the file, whose
// store must be opened through one directory everywhere.
std::string data_file_hint(const std::string& db_path) {
  const std::filesystem::path path(db_path);
  if (path.filename() != "data.mdb") return "";
  std::error_code not_a_link;
  if (std::filesystem::is_symlink(path, not_a_link)) {
    std::error_code unresolved;
    std::filesystem::path file = std::filesystem::canonical(path, unresolved);
    if (unresolved) file = std::filesystem::absolute(path, unresolved);
    return " (a store keeps its data in a file named data.mdb; this one is a symbolic link to " +
           file.string() +
           ": a store whose data file is linked must be opened through the same directory in "
           "every process)";
  }
  const std::string parent = path.parent_path().string();
  return " (a store keeps its data in a file named data.mdb: to open the store, give its "
         "directory, " +
         (parent.empty() ? std::string(".") : parent) + ")";
}

}  // namespace

StoreResult<Store> Store::open(const std::string& db_path) {
  if (auto path = refuse_nul_in_path(db_path); !path) return unexpected(path.error());
  if (is_legacy_database_file(db_path)) {
    return unexpected(StoreError{StoreErrorKind::ProvenanceError,
                                 "Legacy database format detected at " + db_path +
                                     ". Only LMDB databases are supported. Please re-create "
                                     "the database." +
                                     data_file_hint(db_path)});
  }
  auto backend = LmdbBackend::open(db_path);
  if (!backend) return unexpected(std::move(backend).error());
  return Store(std::make_unique<LmdbBackend>(std::move(*backend)), kOpenAutoCheckpointEvery,
               false);
}

StoreResult<Store> Store::open_read_only(const std::string& db_path) {
  if (auto path = refuse_nul_in_path(db_path); !path) return unexpected(path.error());
  auto backend = LmdbBackend::open_read_only(db_path);
  if (!backend) return unexpected(std::move(backend).error());
  return Store(std::make_unique<LmdbBackend>(std::move(*backend)), 0, true);
}

Store Store::in_memory() { return Store(std::make_unique<MemoryBackend>(), 0, false); }

StoreResult<void> Store::close() {
  StoreResult<void> closed = with_backend(BackendArms{
      [](MemoryBackend& memory) { return memory.close(); },
      [](LmdbBackend& lmdb) -> StoreResult<void> {
        if (auto flushed = lmdb.flush_meta(); !flushed) return flushed;
        // Not waiting for the environment to close: another store of this
        // process may hold it for as long as it likes.
        (void)lmdb.close_env();
        return {};
      }});
  if (lock_path_) {
    std::error_code removal_failure_is_ignored;
    std::filesystem::remove(*lock_path_, removal_failure_is_ignored);
    lock_path_.reset();
  }
  return closed;
}

StoreResult<void> Store::checkpoint() {
  return with_backend(BackendArms{[](MemoryBackend& memory) { return memory.checkpoint(); },
                                  [](LmdbBackend& lmdb) { return lmdb.flush_meta(); }});
}

bool Store::is_closed() const {
  return with_backend(BackendArms{[](const MemoryBackend&) { return false; },
                                  [](const LmdbBackend& lmdb) { return !lmdb.env; }});
}

void Store::let_go_of_parents_environment() {
  if (auto* lmdb = std::get_if<std::unique_ptr<LmdbBackend>>(&backend_)) (*lmdb)->env.reset();
  opened_in_generation_ = lmdb::fork_generation();
}

uint32_t Store::schema_version() const {
  return with_backend(
      BackendArms{[](const MemoryBackend&) { return kMemorySchemaVersion; },
                  [](const LmdbBackend& lmdb) { return lmdb.schema_version(); }});
}

}  // namespace quorix

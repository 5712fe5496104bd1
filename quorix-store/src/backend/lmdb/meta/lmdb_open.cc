// Opening a store directory: normal and read-only.
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "backend/lmdb/env/lmdb_cursor.h"
#include "backend/lmdb/env/lmdb_error.h"
#include "backend/lmdb/env/lmdb_file_check.h"
#include "backend/lmdb/env/lmdb_open_failure.h"
#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/meta/lmdb_alias_state.h"
#include "backend/lmdb/meta/lmdb_map_size.h"
#include "model/records/claim_status.h"
#include "model/records/record_codec.h"

namespace quorix {
namespace {

// Both opens pass the same options; only the map size differs.
lmdb::EnvOptions env_options(uint64_t map_size) {
  return {.map_size = map_size, .max_readers = kMaxReaders, .max_dbs = kMaxDbs, .flags = 0};
}

// The claim ids whose status_overrides byte says tombstoned.
StoreResult<std::unordered_set<std::string>> load_tombstoned(const lmdb::Txn& txn,
                                                             lmdb::Dbi status_overrides) {
  auto cursor = lmdb::Cursor::open(txn, status_overrides);
  if (!cursor) return unexpected(lmdb_error_with_context("iter status_overrides", cursor.error()));
  std::unordered_set<std::string> tombstoned;
  lmdb::Entry entry;
  // Scans every override. A key that is not valid UTF-8 fails the whole open, and an empty value
  // or one whose first byte is another status is skipped.
  for (int rc = cursor->first(entry); rc != MDB_NOTFOUND; rc = cursor->next(entry)) {
    if (rc != 0) return unexpected(lmdb_error_with_context("read status_overrides", rc));
    if (auto bad = utf8_error(entry.key)) {
      return unexpected(decoding_error_with_context("read status_overrides", *bad));
    }
    if (!entry.value.empty() &&
        static_cast<uint8_t>(entry.value[0]) == static_cast<uint8_t>(ClaimStatus::Tombstoned)) {
      tombstoned.emplace(entry.key);
    }
  }
  return tombstoned;
}

// Everything both opens do once the environment is open: clear stale
// readers, create the databases and load the caches in one read
// transaction; then, on a normal open, mark an alias table stored before
// marks existed (LmdbAliasState::mark_kept_table).
StoreResult<LmdbBackend> load_store(std::filesystem::path path, lmdb::EnvHandle env,
                                    const LmdbTuning& tuning, bool read_only) {
  // The data file length check on the environment's directory runs before any database is opened;
  // its error aborts the load.
  if (auto whole = check_data_file_length(env->directory().descriptor()); !whole) {
    return unexpected(std::move(whole).error());
  }
  int cleared = 0;
  (void)env->reader_check(cleared);

  auto dbs = LmdbDatabases::open(*env);
  if (!dbs) return unexpected(std::move(dbs).error());

  LmdbBackend backend;
  backend.dbs = *dbs;
  {
    // One read transaction loads the counter, aliases, metadata and tombstones, so all of them
    // come from the same snapshot. The counter is read first because the alias load takes it.
    auto txn = env->begin_read();
    if (!txn) return unexpected(lmdb_error_with_context("begin_read", txn.error()));
    auto next_seq = LmdbBackend::read_next_seq(*txn, *dbs);
    if (!next_seq) return unexpected(std::move(next_seq).error());
    auto aliases = LmdbAliasState::load(backend, *txn, *next_seq, read_only);
    if (!aliases) return unexpected(std::move(aliases).error());
    auto metadata = LmdbBackend::load_metadata(*txn, dbs->meta_blobs);
    if (!metadata) return unexpected(std::move(metadata).error());
    auto tombstoned = load_tombstoned(*txn, dbs->status_overrides);
    if (!tombstoned) return unexpected(std::move(tombstoned).error());
    if (const int rc = txn->commit()) return unexpected(lmdb_error_with_context("commit read", rc));

    // Nothing is assigned to the backend until the read transaction has committed; any failure
    // before that returns and discards the local backend.
    backend.next_seq = *next_seq;
    backend.alias_state() = std::move(*aliases);
    // Absent or undecodable metadata leaves the backend's default MetadataStore.
    if (*metadata) backend.metadata = std::move(**metadata);
    backend.tombstoned = std::move(*tombstoned);
  }
  backend.read_only = read_only;
  backend.path = std::move(path);
  backend.env = std::move(env);
  backend.tuning = tuning;
  // Runs only after env, path and tuning are set on the backend it receives; a read-only open
  // skips it.
  if (!read_only) {
    if (auto marked = backend.alias_state().mark_kept_table(backend); !marked) {
      return unexpected(std::move(marked).error());
    }
  }
  return backend;
}

}  // namespace

StoreResult<LmdbBackend> LmdbBackend::open(const std::string& db_path, const LmdbTuning& tuning) {
  std::filesystem::path path(db_path);
  std::error_code ec;
  // A normal open creates a missing directory, parents included; open_read_only instead fails with
  // "database not found".
  std::filesystem::create_directories(path, ec);
  if (ec) return unexpected(io_error_with_context("create directory", ec.message()));

  // tuning.map_size overrides the derived size, yet value_or's argument is still evaluated, so
  // data.mdb is checked either way. With a 3 GiB data file the derived size is 12 GiB.
  const uint64_t map_size = tuning.map_size.value_or(open_map_size(data_file_size(path)));
  auto env = lmdb::open_environment(path, env_options(map_size));
  if (!env) return unexpected(environment_open_error(env.error()));

  auto backend = load_store(std::move(path), std::move(*env), tuning, /*read_only=*/false);
  if (!backend) return unexpected(std::move(backend).error());
  // Stamping runs after the caches are loaded and writes a stamp only when the stored one is below
  // kSchemaVersion; a read-only open never stamps.
  if (auto stamped = backend->ensure_schema_version(); !stamped) return unexpected(stamped.error());
  return backend;
}

StoreResult<LmdbBackend> LmdbBackend::open_read_only(const std::string& db_path,
                                                     const LmdbTuning& tuning) {
  std::filesystem::path path(db_path);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    return unexpected(StoreError{StoreErrorKind::ProvenanceError, "database not found: " + db_path});
  }

  const uint64_t map_size = tuning.map_size.value_or(read_only_map_size(data_file_size(path)));
  auto env = lmdb::open_environment(path, env_options(map_size));
  // A failed read-only open is reported through io_error_with_context, unlike a normal open, which
  // uses environment_open_error.
  if (!env) return unexpected(io_error_with_context("open read-only LMDB", env.error()));

  return load_store(std::move(path), std::move(*env), tuning, /*read_only=*/true);
}

lmdb::EnvClosingEvent LmdbBackend::close_env() {
  lmdb::EnvHandle held = std::move(env);
  // Moving the handle out and resetting env leaves the backend without an environment immediately,
  // while closing proceeds through the held handle.
  env.reset();
  if (held) return held->prepare_for_closing();
  // Without an environment, an already satisfied future is returned, so callers can wait the same
  // way in both cases.
  std::promise<void> already_closed;
  already_closed.set_value();
  return already_closed.get_future().share();
}

}  // namespace quorix

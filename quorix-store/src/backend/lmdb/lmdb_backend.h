// LmdbBackend: a store directory opened as an LMDB environment, with its 24
// database handles, the caches loaded from it and the switches the store
// facade sets. Every operation runs on the caller's thread and begins and
// ends its own transactions; helpers that work inside a caller's
// transaction take it as a parameter (`const lmdb::Txn&` to read,
// `lmdb::WriteTxn&` to write), never begin a second one on the same thread.
//
// meta_blobs entries (integers little-endian, unlike seq keys):
//   "schema_version"  u32            written by ensure_schema_version
//   "aliases"         UnionFind record encoding      written by flush_meta
//   "metadata"        MetadataStore record encoding  written by flush_meta
//   "next_seq"        u64            written by flush_meta
// Readers take the first 4 / 8 bytes of a longer integer value and treat a
// shorter one as absent.
//
// Failures are StoreErrors (ProvenanceError, "<step>: <cause>"). An
// operation that needs the environment after close (env empty) raises
// ClosedEnvironmentFault instead (lmdb_fault.h).
//
// Operations are grouped below by the .cc file that implements them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "backend/lmdb/lmdb_constants.h"
#include "backend/lmdb/lmdb_databases.h"
#include "backend/lmdb/lmdb_env.h"
#include "backend/lmdb/lmdb_fault.h"
#include "backend/lmdb/lmdb_tuning.h"
#include "model/metadata_store.h"
#include "model/store_error.h"
#include "model/union_find.h"

namespace quorix {

class LmdbBackend {
 public:
  // ---- Opening (lmdb_open.cc) ----

  // Creates the directory (and missing parents) when needed, opens or joins
  // its environment, creates the 24 databases, loads the caches and stamps
  // the schema version.
  static StoreResult<LmdbBackend> open(const std::string& db_path, const LmdbTuning& tuning = {});
  // Opens an existing path without creating it or stamping the schema, with
  // the read-only map size, and sets read_only.
  static StoreResult<LmdbBackend> open_read_only(const std::string& db_path,
                                                 const LmdbTuning& tuning = {});

  // Takes the environment out of the record (env becomes empty) and marks it
  // closing; the event fires once every store sharing it has let go (at
  // once when env was already empty). Flush first: nothing is written here.
  lmdb::EnvClosingEvent close_env();

  // ---- meta_blobs and the sequence counter (lmdb_meta.cc) ----

  // The larger of meta_blobs "next_seq" and the last key of claims plus one.
  static StoreResult<uint64_t> read_next_seq(const lmdb::Txn& txn, const LmdbDatabases& dbs);
  // None when the blob is absent or does not decode (logged at warn level).
  static StoreResult<std::optional<UnionFind>> load_aliases(const lmdb::Txn& txn,
                                                            lmdb::Dbi meta_blobs);
  static StoreResult<std::optional<MetadataStore>> load_metadata(const lmdb::Txn& txn,
                                                                 lmdb::Dbi meta_blobs);

  // Writes kSchemaVersion unless a stamp of at least that value is stored.
  StoreResult<void> ensure_schema_version() const;
  // The stored stamp, or kUnstampedSchemaVersion when none can be read.
  uint32_t schema_version() const;

  // Writes the dirty blobs and, with them, "next_seq" (never lowering the
  // stored value) in one write transaction; clears the dirty flags only
  // once it has committed. Nothing dirty: returns at once, even after close.
  StoreResult<void> flush_meta();

  // The sequence number for the next claim written in `txn`: the larger of
  // next_seq and the last key of claims plus one, so that two stores (or
  // processes) on one directory never hand out the same number.
  StoreResult<uint64_t> next_free_seq(const lmdb::Txn& txn) const;

  // ---- Environment access ----

  // The open environment; raises ClosedEnvironmentFault with the long text
  // (or, for flush_meta, rebuilds and backfills, the short text) after close.
  lmdb::Environment& require_env() const {
    if (!env) raise_closed_environment();
    return *env;
  }
  lmdb::Environment& require_env_short() const {
    if (!env) raise_closed_environment_short();
    return *env;
  }

  // ---- Fields ----

  std::filesystem::path path;                 // the store directory as given to open
  std::vector<std::string> namespace_filter;  // visible namespaces; empty: all
  UnionFind aliases;
  MetadataStore metadata;
  std::unordered_set<std::string> tombstoned;  // claim ids whose status byte is 2
  lmdb::EnvHandle env;                         // empty after close
  LmdbDatabases dbs;
  uint64_t next_seq = 0;
  bool aliases_dirty = false;
  bool metadata_dirty = false;
  bool include_retracted = false;
  bool read_only = false;
  bool bulk_load_mode = false;
  LmdbTuning tuning;
};

}  // namespace quorix

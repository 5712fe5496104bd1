// An open LMDB environment, shared by every store of this process that
// opened the same directory with the same options.
//
// open_environment holds the directory that the path given names at that
// moment (lmdb_held_dir.h) and looks it up among every environment of the
// process. An entry matches a directory of the same identity only through
// the files its own environment has open: the "lock.mdb" it opened there, or
// its "data.mdb". Two environments of one process on either file are the
// fault this guards against: on one "lock.mdb", closing either drops the
// other's fcntl locks; on one "data.mdb", one could compact it under the
// other. So the store is found whether reached through the same path, a bind
// mount, a link or after a rename, and files removed under an open store
// (a new store made in the same directory) are another store. A second open
// with equal options gets the same Environment; other options are refused.
// Only when no entry matches is an environment opened, on that held
// directory and never by its path again, so a store stays the directory it
// was opened on: a path that later leads elsewhere opens whatever is there
// now as a store of its own. Before that, a directory holding another name
// of a store's files is refused (lmdb_file_names.h), opening nothing; the
// reopen after compaction does not look, so that an open store is never
// left closed because its files were linked meanwhile. Files are compared
// with links followed, as LMDB opens them. The data file's descriptor is
// made close-on-exec at every open, as LMDB makes the others.
//
// The environment closes (mdb_env_close) when its last EnvHandle is
// released, and only then leaves the registry, so an open that races with
// the close waits for it instead of meeting a half-closed environment. The
// registry is guarded by one mutex; releasing a handle is safe from any
// thread.
//
// The registry belongs to the process (lmdb_fork_generation.h): a child made
// by fork() starts with an empty one, whatever the state of the parent's
// (its mutex may have been held by a thread the child does not have), and
// opens environments of its own. An environment inherited from the parent
// is never found or closed in the child: releasing it there
// abandons it, descriptors and all, since closing any descriptor of its
// "lock.mdb" would drop the child's own locks on that file.
//
// Before LMDB opens an environment, the blocks of its "lock.mdb" are
// allocated (lmdb_lock_file_space.h): on a full disk the open fails with the
// system's text instead of a later write to the lock table killing the
// process. A new store's files are made 0600 whatever the umask, and a
// "lock.mdb" made beside an existing "data.mdb" lets in exactly the users
// that file lets in, or the open is refused where the process could not
// make one that does (lmdb_lock_file_open.h); the reopen after compaction
// allocates through the descriptor that holds compaction's lock, and is
// never refused for space.
//
// Environments are opened with mode 0600. `flags` are LMDB environment flags
// (the back end always passes 0: not MDB_NOTLS, not MDB_RDONLY). Without
// /proc an environment cannot be opened on a held directory, and the open
// fails with kNoProcText.
//
// close_sole_holder closes an environment for work that must have its files
// to itself (compaction) and keeps its directory reserved, so that no store
// of this process can open it meanwhile, through any path; the reservation
// reopens the same directory after.
#pragma once

#include <lmdb.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "backend/lmdb/env/lmdb_fault_plan.h"
#include "backend/lmdb/env/lmdb_file_names.h"
#include "backend/lmdb/env/lmdb_fork_generation.h"
#include "backend/lmdb/env/lmdb_held_dir.h"
#include "backend/lmdb/env/lmdb_txn.h"
#include "io/file_io.h"
#include "model/base/expected.h"

namespace quorix::lmdb {

struct EnvOptions {
  uint64_t map_size = 0;
  std::optional<unsigned> max_readers;  // unset: LMDB's default (126)
  unsigned max_dbs = 0;
  unsigned flags = 0;
  bool operator==(const EnvOptions&) const = default;
};

// Becomes ready once the environment has closed.
using EnvClosingEvent = std::shared_future<void>;

class Environment;
using EnvHandle = std::shared_ptr<Environment>;

// The files an environment opened in its directory, by identity; either is
// none when it could not be read.
struct EnvFiles {
  std::optional<FileIdentity> lock_file;
  std::optional<FileIdentity> data_file;
};

inline constexpr std::string_view kDifferentOptionsText =
    "an environment is already opened with different options";
inline constexpr std::string_view kClosingPhaseText =
    "database is in a closing phase, you can't open it at the same time";
inline constexpr std::string_view kNoDataFileText = "the directory holds no data.mdb";

// What an open does where the directory it holds has no "data.mdb" and no
// environment of this process matches it: let LMDB create the store, or
// refuse with kNoDataFileText, creating nothing (a source that must exist).
enum class IfNoDataFile : uint8_t { Create, Refuse };

// Opens the environment in the existing directory `dir`, or joins the one
// this process already has open there. A failure is its text: LMDB's or the
// system's message, kNoProcText, kDifferentOptionsText, kClosingPhaseText,
// kNoDataFileText or a refusal of another name (it contains kOneNameText).
Expected<EnvHandle, std::string> open_environment(
    const std::filesystem::path& dir, const EnvOptions& options,
    IfNoDataFile if_no_data_file = IfNoDataFile::Create);

// LMDB leaves the data file's descriptor of an open environment
// inheritable: a program started from this process would hold the file, and
// after a compaction the replaced file's space, for as long as it runs.
// Every environment this process opens is passed here right after its open.
void close_data_file_on_exec(MDB_env* env);

// Test seam: runs `while_locked` holding the registry's mutex, as an open or
// a close does for a moment.
void hold_registry_lock_while(const std::function<void()>& while_locked);

// A directory whose environment close_sole_holder closed. While reserved,
// opening it in this process, through any path, fails with
// kClosingPhaseText; dropping the reservation ends it.
class EnvReservation {
 public:
  EnvReservation(EnvReservation&& other) noexcept;
  EnvReservation(const EnvReservation&) = delete;
  EnvReservation& operator=(const EnvReservation&) = delete;
  EnvReservation& operator=(EnvReservation&&) = delete;
  ~EnvReservation();

  // Opens the environment again, in the directory it was closed in and with
  // the options it had, and ends the reservation, whether the open succeeds
  // or not. `lock_file`, a
  // descriptor of "lock.mdb" (or none), stays open until the environment
  // closes: fcntl locks belong to the process, so closing it earlier would
  // drop the environment's own locks on that file.
  Expected<EnvHandle, std::string> reopen(FileHandle lock_file);

 private:
  friend class EnvRegistry;
  EnvReservation(uint64_t entry, EnvOptions options) : entry_(entry), options_(options) {}

  uint64_t entry_;  // the registry entry; 0 once ended
  EnvOptions options_;
};

// When `handle` is the only holder of its environment in this process:
// empties `handle` (the environment closes) and reserves its directory.
// Otherwise none, and `handle` is left as it was.
std::optional<EnvReservation> close_sole_holder(EnvHandle& handle);

class Environment {
 public:
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  ~Environment();

  MDB_env* raw() const { return env_; }
  // The directory the environment was opened in, wherever it is now.
  const HeldDirectory& directory() const { return *directory_; }
  // The files it opened, read just after the open: the data file through
  // LMDB's descriptor, "lock.mdb" from its directory (LMDB does not give out
  // that descriptor).
  const EnvFiles& files() const { return files_; }
  const EnvOptions& options() const { return options_; }
  // False in a child made by fork() after the environment was opened.
  bool opened_in_this_process() const { return fork_generation_ == fork_generation(); }

  Expected<ReadTxn, int> begin_read() const { return ReadTxn::begin(env_); }
  Expected<WriteTxn, int> begin_write() const { return WriteTxn::begin(env_, fault_plan_.get()); }

  // Clears the reader slots of dead processes; `cleared` tells how many.
  [[nodiscard]] int reader_check(int& cleared) const { return mdb_reader_check(env_, &cleared); }
  [[nodiscard]] int info(MDB_envinfo& out) const { return mdb_env_info(env_, &out); }
  // Reader slots owned by a process, live or dead (LMDB's info counts
  // every slot ever used instead).
  unsigned readers_in_use() const;

  // From now on opening its directory fails with kClosingPhaseText until the
  // environment has closed; the event fires when its last holder lets go.
  EnvClosingEvent prepare_for_closing();

  // Test seam (lmdb_fault_plan.h): install before beginning transactions.
  void set_fault_plan(std::shared_ptr<LmdbFaultPlan> plan) { fault_plan_ = std::move(plan); }

 private:
  friend class EnvRegistry;
  Environment(MDB_env* env, uint64_t entry, std::shared_ptr<const HeldDirectory> directory,
              EnvOptions options, FileHandle lock_file = {});

  MDB_env* env_;
  uint64_t entry_;  // its registry entry
  uint64_t fork_generation_ = fork_generation();
  std::shared_ptr<const HeldDirectory> directory_;
  EnvOptions options_;
  std::shared_ptr<LmdbFaultPlan> fault_plan_;
  FileHandle lock_file_;  // closed after env_ (EnvReservation::reopen)
  EnvFiles files_;
  std::promise<void> closed_;
  EnvClosingEvent closed_event_;
};

}  // namespace quorix::lmdb

#include "backend/lmdb/env/lmdb_env.h"

#include <fcntl.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "backend/lmdb/env/lmdb_file_owner.h"
#include "backend/lmdb/env/lmdb_lock_file_open.h"
#include "backend/lmdb/env/lmdb_lock_file_space.h"

namespace quorix::lmdb {

// Serial numbers of registry entries, unique across the registries a
// process and its forked children make, so that nothing carried over a
// fork names an entry of the child's own.
std::atomic<uint64_t> next_entry_serial{1};

// The process-wide table of open environments. An entry is known by a
// serial number that its environment and reservation carry; it holds its
// store directory (lmdb_held_dir.h) and the identities of the files its
// environment opened there from the open until it leaves the table, so an
// open under any path of that directory finds it, and only while those
// files are the ones in it. No path is a key: the path an entry was opened
// through may lead to another directory by now, and a directory's identity
// alone can repeat on some file systems.
class EnvRegistry {
 public:
  // Never destroyed: environments released during static destruction still
  // find it. A forked child gets a registry of its own.
  static EnvRegistry& instance() {
    static const bool made = [] {
      watch_forks();
      current_.store(new EnvRegistry, std::memory_order_release);
      pthread_atfork(nullptr, nullptr, &EnvRegistry::start_anew_in_child);
      return true;
    }();
    (void)made;
    return *current_.load(std::memory_order_acquire);
  }

  Expected<EnvHandle, std::string> open(const std::filesystem::path& dir, const EnvOptions& options,
                                        IfNoDataFile if_no_data_file);
  void mark_closing(const Environment& env);
  void forget(const Environment& env);
  std::optional<EnvReservation> close_sole_holder(EnvHandle& handle);
  Expected<EnvHandle, std::string> reopen(const EnvReservation& reservation, FileHandle lock_file);
  void end_reservation(const EnvReservation& reservation);
  void hold_lock_while(const std::function<void()>& while_locked);

 private:
  struct Entry {
    std::shared_ptr<const HeldDirectory> dir;
    EnvFiles files;  // its environment's, kept while it is reserved
    std::weak_ptr<Environment> env;
    const Environment* owner;
    bool closing = false;
    bool reserved = false;  // kept, without an environment, after its close
    bool holds(const HeldDirectory& other) const;
  };

  // Runs in a child made by fork(), alone, before fork() returns there. The
  // parent's registry is left as it was, entries, descriptors and mutex
  // included: its environments are the parent's.
  static void start_anew_in_child() { current_.store(new EnvRegistry, std::memory_order_release); }

  Entry* find(const HeldDirectory& dir);
  std::vector<OpenStoreFile> files_of_entries() const;
  Entry* entry_of(const Environment& env);
  static Expected<MDB_env*, std::string> open_raw(const HeldDirectory& dir,
                                                  const EnvOptions& options,
                                                  const FileHandle& held_lock_file);

  std::mutex mutex_;
  std::condition_variable entry_gone_;
  std::map<uint64_t, Entry> entries_;
  static std::atomic<EnvRegistry*> current_;
};

std::atomic<EnvRegistry*> EnvRegistry::current_{nullptr};

// The same directory, showing a file this entry's environment opened: its
// "lock.mdb", or its "data.mdb" whatever "lock.mdb" is there now (removed,
// or re-created by another process). While the environment has a file
// open, its identity cannot pass to another file.
bool EnvRegistry::Entry::holds(const HeldDirectory& other) const {
  if (dir->identity() != other.identity()) return false;
  const FileHandle& there = other.descriptor();
  return (files.lock_file && identity_in(there, "lock.mdb") == files.lock_file) ||
         (files.data_file && identity_in(there, "data.mdb") == files.data_file);
}

// The entry holding `dir`, whatever path reached it. Only the entries' own
// records are compared: locking an entry's weak handle here could make this
// the last holder and close its environment under the registry lock.
EnvRegistry::Entry* EnvRegistry::find(const HeldDirectory& dir) {
  for (auto& [serial, entry] : entries_) {
    if (entry.holds(dir)) return &entry;
  }
  return nullptr;
}

// Every file an entry's environment opened; for a reserved entry, whose
// compaction may have put a new data file in place, also the files in its
// directory now, which its environment opens again.
std::vector<OpenStoreFile> EnvRegistry::files_of_entries() const {
  std::vector<OpenStoreFile> files;
  const auto add = [&](const Entry& entry, const std::optional<FileIdentity>& file) {
    if (file) files.push_back({*file, entry.dir.get()});
  };
  for (const auto& [serial, entry] : entries_) {
    add(entry, entry.files.lock_file);
    add(entry, entry.files.data_file);
    if (entry.reserved) {
      add(entry, identity_in(entry.dir->descriptor(), "lock.mdb"));
      add(entry, identity_in(entry.dir->descriptor(), "data.mdb"));
    }
  }
  return files;
}

EnvRegistry::Entry* EnvRegistry::entry_of(const Environment& env) {
  auto it = entries_.find(env.entry_);
  return it != entries_.end() && it->second.owner == &env ? &it->second : nullptr;
}

// `held_lock_file`, when open, is this process's descriptor of the
// directory's "lock.mdb", holding locks on it: the lock file's space is then
// allocated through it, never through a descriptor opened and closed here.
Expected<MDB_env*, std::string> EnvRegistry::open_raw(const HeldDirectory& dir,
                                                      const EnvOptions& options,
                                                      const FileHandle& held_lock_file) {
  auto name = dir.name();
  if (!name) return unexpected(std::move(name).error());
  if (held_lock_file.is_open()) {
    // The store was open on this very file a moment ago, allocated at its
    // first open: a refusal now would leave it closed under its objects.
    (void)allocate_lock_file(held_lock_file, options.max_readers);
  } else {
    auto lock_space = prepare_lock_file(dir.descriptor(), options.max_readers);
    if (!lock_space) return unexpected(std::move(lock_space).error());
    // Only once the open can go on: a data file left by a refusal would
    // make a store of a directory that held none.
    make_new_data_file(dir.descriptor());
  }
  MDB_env* env = nullptr;
  if (const int rc = mdb_env_create(&env)) return unexpected(std::string(mdb_strerror(rc)));
  int rc = mdb_env_set_mapsize(env, options.map_size);
  if (rc == 0 && options.max_readers) rc = mdb_env_set_maxreaders(env, *options.max_readers);
  if (rc == 0) rc = mdb_env_set_maxdbs(env, options.max_dbs);
  if (rc == 0) rc = mdb_env_open(env, name->c_str(), options.flags, 0600);
  if (rc != 0) {
    mdb_env_close(env);
    return unexpected(std::string(mdb_strerror(rc)));
  }
  close_data_file_on_exec(env);
  return env;
}

Expected<EnvHandle, std::string> EnvRegistry::open(const std::filesystem::path& dir,
                                                   const EnvOptions& options,
                                                   IfNoDataFile if_no_data_file) {
  // Declared before the lock so that it is released after the lock: the last
  // release runs ~Environment, which takes the lock.
  EnvHandle existing;
  std::unique_lock lock(mutex_);
  // The directory the kernel reaches by the path as given. The path is not
  // resolved as text first: that reads magic links such as /proc/<pid>/root
  // as plain ones, and would hold another directory.
  auto held = HeldDirectory::open(dir);
  if (!held) return unexpected(std::move(held).error());
  for (Entry* entry = find(*held); entry; entry = find(*held)) {
    if (entry->closing) return unexpected(std::string(kClosingPhaseText));
    existing = entry->env.lock();
    if (existing) {
      if (existing->options() == options) return existing;
      return unexpected(std::string(kDifferentOptionsText));
    }
    // The last holder is closing it right now; wait until it has left.
    entry_gone_.wait(lock);
  }

  // Looked for in the directory held, not by the path: by now the path may
  // name another directory, and LMDB would create the files in this one.
  if (if_no_data_file == IfNoDataFile::Refuse && !identity_in(held->descriptor(), "data.mdb")) {
    return unexpected(std::string(kNoDataFileText));
  }
  // No entry holds this directory, so any open file met here is another
  // directory's. Nothing has been opened yet: a refusal leaves every lock
  // of this process as it was.
  if (auto refused = other_name_refusal(*held, files_of_entries())) {
    return unexpected(std::move(*refused));
  }
  auto dir_held = std::make_shared<const HeldDirectory>(std::move(*held));
  auto raw = open_raw(*dir_held, options, FileHandle());
  if (!raw) return unexpected(std::move(raw).error());
  const uint64_t serial = next_entry_serial.fetch_add(1, std::memory_order_relaxed);
  EnvHandle env(new Environment(*raw, serial, dir_held, options));
  entries_.emplace(serial, Entry{std::move(dir_held), env->files(), env, env.get()});
  return env;
}

void EnvRegistry::mark_closing(const Environment& env) {
  std::lock_guard lock(mutex_);
  if (Entry* entry = entry_of(env)) entry->closing = true;
}

void EnvRegistry::forget(const Environment& env) {
  std::lock_guard lock(mutex_);
  if (Entry* entry = entry_of(env)) {
    if (entry->reserved) {
      entry->owner = nullptr;
    } else {
      entries_.erase(env.entry_);
    }
  }
  entry_gone_.notify_all();
}

std::optional<EnvReservation> EnvRegistry::close_sole_holder(EnvHandle& handle) {
  {
    // Holders are added only under this lock, so the count cannot grow
    // between the test and the close; the closing mark keeps it so.
    std::lock_guard lock(mutex_);
    Entry* entry = entry_of(*handle);
    if (handle.use_count() != 1 || !entry) return std::nullopt;
    entry->closing = true;
    entry->reserved = true;
  }
  EnvReservation reservation(handle->entry_, handle->options());
  handle.reset();  // closes the environment; the entry stays, reserved
  return reservation;
}

Expected<EnvHandle, std::string> EnvRegistry::reopen(const EnvReservation& reservation,
                                                     FileHandle lock_file) {
  std::lock_guard lock(mutex_);
  // The reservation's entry, kept with its directory since the close.
  auto it = entries_.find(reservation.entry_);
  if (it == entries_.end() || !it->second.reserved) {
    return unexpected(std::string("the store's reservation has ended"));
  }
  Entry& entry = it->second;
  auto raw = open_raw(*entry.dir, reservation.options_, lock_file);
  if (!raw) {
    // Before the entry goes: once it has, an open of this directory may
    // make an environment, and closing this descriptor then would drop
    // that environment's locks on "lock.mdb" too.
    lock_file.close();
    entries_.erase(it);
    entry_gone_.notify_all();
    return unexpected(std::move(raw).error());
  }
  EnvHandle env(new Environment(*raw, reservation.entry_, entry.dir, reservation.options_,
                                std::move(lock_file)));
  entry.files = env->files();
  entry.env = env;
  entry.owner = env.get();
  entry.closing = false;
  entry.reserved = false;
  return env;
}

void EnvRegistry::end_reservation(const EnvReservation& reservation) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(reservation.entry_);
  if (it != entries_.end() && it->second.reserved) entries_.erase(it);
  entry_gone_.notify_all();
}

void EnvRegistry::hold_lock_while(const std::function<void()>& while_locked) {
  std::lock_guard lock(mutex_);
  while_locked();
}

void close_data_file_on_exec(MDB_env* env) {
  int data_fd = -1;
  if (mdb_env_get_fd(env, &data_fd) != 0) return;
  const int fd_flags = ::fcntl(data_fd, F_GETFD);
  if (fd_flags != -1) (void)::fcntl(data_fd, F_SETFD, fd_flags | FD_CLOEXEC);
}

Expected<EnvHandle, std::string> open_environment(const std::filesystem::path& dir,
                                                  const EnvOptions& options,
                                                  IfNoDataFile if_no_data_file) {
  return EnvRegistry::instance().open(dir, options, if_no_data_file);
}

void hold_registry_lock_while(const std::function<void()>& while_locked) {
  EnvRegistry::instance().hold_lock_while(while_locked);
}

std::optional<EnvReservation> close_sole_holder(EnvHandle& handle) {
  return EnvRegistry::instance().close_sole_holder(handle);
}

EnvReservation::EnvReservation(EnvReservation&& other) noexcept
    : entry_(std::exchange(other.entry_, 0)), options_(other.options_) {}

EnvReservation::~EnvReservation() {
  if (entry_ != 0) EnvRegistry::instance().end_reservation(*this);
}

Expected<EnvHandle, std::string> EnvReservation::reopen(FileHandle lock_file) {
  auto env = EnvRegistry::instance().reopen(*this, std::move(lock_file));
  entry_ = 0;
  return env;
}

Environment::Environment(MDB_env* env, uint64_t entry,
                         std::shared_ptr<const HeldDirectory> directory, EnvOptions options,
                         FileHandle lock_file)
    : env_(env),
      entry_(entry),
      directory_(std::move(directory)),
      options_(options),
      lock_file_(std::move(lock_file)),
      closed_event_(closed_.get_future().share()) {
  int data_fd = -1;
  if (mdb_env_get_fd(env_, &data_fd) == 0) files_.data_file = identity_of(data_fd);
  files_.lock_file = identity_in(directory_->descriptor(), "lock.mdb");
}

Environment::~Environment() {
  if (!opened_in_this_process()) {
    // The parent's, copied by fork(). Its lock file is the one this process
    // may hold locks on through an environment of its own, and any close of
    // a descriptor of it would drop them; the copies close when the process
    // ends. Nothing waits here on a registry the child does not use.
    (void)lock_file_.release();
    closed_.set_value();
    return;
  }
  mdb_env_close(env_);
  lock_file_.close();
  EnvRegistry::instance().forget(*this);
  closed_.set_value();
}

unsigned Environment::readers_in_use() const {
  // mdb_reader_list prints one line per owned slot, each starting with the
  // owner's pid, besides a header or a "(no active readers)" line.
  unsigned used = 0;
  mdb_reader_list(
      env_,
      [](const char* line, void* count) {
        while (*line == ' ') ++line;
        if (*line >= '0' && *line <= '9') ++*static_cast<unsigned*>(count);
        return 0;
      },
      &used);
  return used;
}

EnvClosingEvent Environment::prepare_for_closing() {
  EnvRegistry::instance().mark_closing(*this);
  return closed_event_;
}

}  // namespace quorix::lmdb

#include "backend/lmdb/env/lmdb_env.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "backend/lmdb/env/lmdb_held_dir.h"

namespace quorix::lmdb {

// The process-wide table of open environments, keyed by canonical path. Each
// entry also holds its store directory (lmdb_held_dir.h) from the open until
// it leaves the table, so an open under another path of the same directory
// finds it too: two environments on one "lock.mdb" in one process would
// share its fcntl locks, and closing either would drop the other's.
class EnvRegistry {
 public:
  static EnvRegistry& instance() {
    // Never destroyed: environments released during static destruction
    // still find it.
    static EnvRegistry* registry = new EnvRegistry;
    return *registry;
  }

  Expected<EnvHandle, std::string> open(const std::filesystem::path& dir, const EnvOptions& options);
  void mark_closing(const Environment& env);
  void forget(const Environment& env);
  std::optional<EnvReservation> close_sole_holder(EnvHandle& handle);
  Expected<EnvHandle, std::string> reopen(const EnvReservation& reservation, FileHandle lock_file);
  void end_reservation(const EnvReservation& reservation);

 private:
  struct Entry {
    std::weak_ptr<Environment> env;
    const Environment* owner;
    HeldDirectory dir;
    bool closing = false;
    bool reserved = false;  // kept, without an environment, after its close
  };

  Entry* find(const std::string& key, const HeldDirectory& dir);
  static Expected<MDB_env*, int> open_raw(const std::filesystem::path& dir, const EnvOptions& options);

  std::mutex mutex_;
  std::condition_variable entry_gone_;
  std::unordered_map<std::string, Entry> entries_;
};

// The entry of `key`, or else the one holding `dir` under another path.
// Only the entries' own records are compared: locking an entry's weak handle
// here could make this the last holder and close its environment under the
// registry lock.
EnvRegistry::Entry* EnvRegistry::find(const std::string& key, const HeldDirectory& dir) {
  if (auto it = entries_.find(key); it != entries_.end()) return &it->second;
  for (auto& [path, entry] : entries_) {
    if (entry.dir.same_store_as(dir)) return &entry;
  }
  return nullptr;
}

Expected<MDB_env*, int> EnvRegistry::open_raw(const std::filesystem::path& dir,
                                              const EnvOptions& options) {
  MDB_env* env = nullptr;
  if (const int rc = mdb_env_create(&env)) return unexpected(rc);
  int rc = mdb_env_set_mapsize(env, options.map_size);
  if (rc == 0 && options.max_readers) rc = mdb_env_set_maxreaders(env, *options.max_readers);
  if (rc == 0) rc = mdb_env_set_maxdbs(env, options.max_dbs);
  if (rc == 0) rc = mdb_env_open(env, dir.c_str(), options.flags, 0600);
  if (rc != 0) {
    mdb_env_close(env);
    return unexpected(rc);
  }
  return env;
}

Expected<EnvHandle, std::string> EnvRegistry::open(const std::filesystem::path& dir,
                                                   const EnvOptions& options) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(dir, ec);
  if (ec) return unexpected(ec.message());
  const std::string key = canonical.string();

  // Declared before the lock so that it is released after the lock: the last
  // release runs ~Environment, which takes the lock.
  EnvHandle existing;
  std::unique_lock lock(mutex_);
  auto dir_held = HeldDirectory::open(canonical);
  if (!dir_held) return unexpected(std::move(dir_held).error());
  for (Entry* entry = find(key, *dir_held); entry; entry = find(key, *dir_held)) {
    if (entry->closing) return unexpected(std::string(kClosingPhaseText));
    existing = entry->env.lock();
    if (existing) {
      if (existing->options() == options) return existing;
      return unexpected(std::string(kDifferentOptionsText));
    }
    // The last holder is closing it right now; wait until it has left.
    entry_gone_.wait(lock);
  }

  auto raw = open_raw(canonical, options);
  if (!raw) return unexpected(std::string(mdb_strerror(raw.error())));
  EnvHandle env(new Environment(*raw, std::move(canonical), options));
  entries_.emplace(key, Entry{env, env.get(), std::move(*dir_held)});
  return env;
}

void EnvRegistry::mark_closing(const Environment& env) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(env.path().string());
  if (it != entries_.end() && it->second.owner == &env) it->second.closing = true;
}

void EnvRegistry::forget(const Environment& env) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(env.path().string());
  if (it != entries_.end() && it->second.owner == &env) {
    if (it->second.reserved) {
      it->second.owner = nullptr;
    } else {
      entries_.erase(it);
    }
  }
  entry_gone_.notify_all();
}

std::optional<EnvReservation> EnvRegistry::close_sole_holder(EnvHandle& handle) {
  {
    // Holders are added only under this lock, so the count cannot grow
    // between the test and the close; the closing mark keeps it so.
    std::lock_guard lock(mutex_);
    auto it = entries_.find(handle->path().string());
    if (handle.use_count() != 1 || it == entries_.end() || it->second.owner != handle.get()) {
      return std::nullopt;
    }
    it->second.closing = true;
    it->second.reserved = true;
  }
  EnvReservation reservation(handle->path(), handle->options());
  handle.reset();  // closes the environment; the entry stays, reserved
  return reservation;
}

Expected<EnvHandle, std::string> EnvRegistry::reopen(const EnvReservation& reservation,
                                                     FileHandle lock_file) {
  std::lock_guard lock(mutex_);
  // The reservation's entry, kept with its directory since the close.
  auto it = entries_.find(reservation.path_.string());
  auto raw = open_raw(reservation.path_, reservation.options_);
  if (!raw) {
    entries_.erase(it);
    entry_gone_.notify_all();
    return unexpected(std::string(mdb_strerror(raw.error())));
  }
  EnvHandle env(new Environment(*raw, reservation.path_, reservation.options_, std::move(lock_file)));
  it->second.env = env;
  it->second.owner = env.get();
  it->second.closing = false;
  it->second.reserved = false;
  return env;
}

void EnvRegistry::end_reservation(const EnvReservation& reservation) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(reservation.path_.string());
  if (it != entries_.end() && it->second.reserved) entries_.erase(it);
  entry_gone_.notify_all();
}

Expected<EnvHandle, std::string> open_environment(const std::filesystem::path& dir,
                                                  const EnvOptions& options) {
  return EnvRegistry::instance().open(dir, options);
}

std::optional<EnvReservation> close_sole_holder(EnvHandle& handle) {
  return EnvRegistry::instance().close_sole_holder(handle);
}

EnvReservation::EnvReservation(EnvReservation&& other) noexcept
    : path_(std::move(other.path_)), options_(other.options_) {
  other.path_.clear();
}

EnvReservation::~EnvReservation() {
  if (!path_.empty()) EnvRegistry::instance().end_reservation(*this);
}

Expected<EnvHandle, std::string> EnvReservation::reopen(FileHandle lock_file) {
  auto env = EnvRegistry::instance().reopen(*this, std::move(lock_file));
  path_.clear();
  return env;
}

Environment::Environment(MDB_env* env, std::filesystem::path path, EnvOptions options,
                         FileHandle lock_file)
    : env_(env),
      path_(std::move(path)),
      options_(options),
      lock_file_(std::move(lock_file)),
      closed_event_(closed_.get_future().share()) {}

Environment::~Environment() {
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

/*
 * Keeps one shared Environment per canonical directory within the process. open_environment goes
 * through a registry that hands back the live handle when the options match, refuses when they
 * differ or when the entry is marked closing, and otherwise waits for a dying entry to be
 * forgotten before opening a fresh MDB_env. The registry holds only weak references, so the last
 * EnvHandle to go runs ~Environment, which closes LMDB, drops the entry and wakes waiters.
 * prepare_for_closing marks the entry so new opens fail until that destructor has run.
 */
#include "backend/lmdb/lmdb_env.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace quorix::lmdb {

// The process-wide table of open environments, keyed by canonical path.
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

 private:
  // The weak_ptr keeps the registry from holding an environment alive; owner records which
  // Environment the entry belongs to, so mark_closing and forget touch only their own entry under
  // that path.
  struct Entry {
    std::weak_ptr<Environment> env;
    const Environment* owner;
    // Set by mark_closing; while it is set, open refuses rather than sharing or waiting.
    bool closing = false;
  };

  static Expected<MDB_env*, int> open_raw(const std::filesystem::path& dir, const EnvOptions& options);

  std::mutex mutex_;
  std::condition_variable entry_gone_;
  std::unordered_map<std::string, Entry> entries_;
};

// Each setting runs only if the previous step returned 0, and max_readers only when given; on the
// first failure the half-configured env is closed and the LMDB code returned, so no MDB_env
// outlives a failed open.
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
  // Canonicalising fails for a directory that does not exist, and makes different spellings of one
  // directory share one key.
  std::filesystem::path canonical = std::filesystem::canonical(dir, ec);
  if (ec) return unexpected(ec.message());
  const std::string key = canonical.string();

  // Declared before the lock so that it is released after the lock: the last
  // release runs ~Environment, which takes the lock.
  EnvHandle existing;
  std::unique_lock lock(mutex_);
  // The map is searched again after each wait because the lock was released and the entry may have
  // been erased or replaced meanwhile.
  for (auto it = entries_.find(key); it != entries_.end(); it = entries_.find(key)) {
    if (it->second.closing) return unexpected(std::string(kClosingPhaseText));
    existing = it->second.env.lock();
    if (existing) {
      if (existing->options() == options) return existing;
      return unexpected(std::string(kDifferentOptionsText));
    }
    // The last holder is closing it right now; wait until it has left.
    entry_gone_.wait(lock);
  }

  // Opening under the lock means concurrent opens of one path create at most one MDB_env; the
  // others find the new entry.
  auto raw = open_raw(canonical, options);
  if (!raw) return unexpected(std::string(mdb_strerror(raw.error())));
  EnvHandle env(new Environment(*raw, std::move(canonical), options));
  entries_.emplace(key, Entry{env, env.get()});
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
  if (it != entries_.end() && it->second.owner == &env) entries_.erase(it);
  // Notifies even when nothing was erased; waiters re-check with find, so a spurious wake is
  // harmless.
  entry_gone_.notify_all();
}

Expected<EnvHandle, std::string> open_environment(const std::filesystem::path& dir,
                                                  const EnvOptions& options) {
  return EnvRegistry::instance().open(dir, options);
}

Environment::Environment(MDB_env* env, std::filesystem::path path, EnvOptions options)
    : env_(env), path_(std::move(path)), options_(options), closed_event_(closed_.get_future().share()) {}

// Close LMDB before forgetting, so a waiting opener opens the files only after the old handle is
// gone, and signal the closing event last, after both.
Environment::~Environment() {
  mdb_env_close(env_);
  EnvRegistry::instance().forget(*this);
  closed_.set_value();
}

int Environment::copy_compact(const std::filesystem::path& dir) const {
  return mdb_env_copy2(env_, dir.c_str(), MDB_CP_COMPACT);
}

// The returned shared future becomes ready when ~Environment finishes.
EnvClosingEvent Environment::prepare_for_closing() {
  EnvRegistry::instance().mark_closing(*this);
  return closed_event_;
}

}  // namespace quorix::lmdb

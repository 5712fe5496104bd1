// Shared by the tests that need another process on a store: a child opens
// the environment as a foreign process would, with LMDB itself rather than
// through this process's registry (whose environments cannot cross a fork).
// Children leave with _exit, so that nothing of the parent runs twice.
#pragma once

#include <lmdb.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "backend/lmdb/layout/lmdb_constants.h"

namespace quorix::testing_support {

// Opens the environment of `dir` in this (child) process; null on failure.
inline MDB_env* open_foreign_environment(const std::filesystem::path& dir) {
  MDB_env* env = nullptr;
  if (mdb_env_create(&env) != 0) return nullptr;
  if (mdb_env_set_maxdbs(env, kMaxDbs) != 0 || mdb_env_open(env, dir.c_str(), 0, 0600) != 0) {
    mdb_env_close(env);
    return nullptr;
  }
  return env;
}

// The exit status of the child `pid`, or -1 when it did not exit normally.
inline int child_exit_status(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace quorix::testing_support

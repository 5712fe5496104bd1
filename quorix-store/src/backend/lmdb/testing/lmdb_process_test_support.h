// Shared by the tests that need another process on a store: a child opens
// the environment as a foreign process would, with LMDB itself rather than
// through this process's registry (whose environments cannot cross a fork).
// Children leave with _exit, so that nothing of the parent runs twice.
#pragma once

#include <fcntl.h>
#include <lmdb.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "backend/lmdb/layout/lmdb_constants.h"
#include "io/file_io.h"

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

// Whether a process other than this one holds a lock on byte 0 of `file`,
// where each of LMDB's environments on the store holds a shared one.
// Asked from a child, it tells whether the parent still holds its lock.
inline bool another_process_locks(const std::filesystem::path& file) {
  FileHandle lock_file(::open(file.c_str(), O_RDWR | O_CLOEXEC));
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 1;
  return lock_file.is_open() && fcntl(lock_file.fd(), F_GETLK, &probe) == 0 &&
         probe.l_type != F_UNLCK;
}

// Whether this process holds its lock on byte 0 of `file`, as a child
// made to look sees it.
inline bool this_process_locks(const std::filesystem::path& file) {
  const pid_t pid = fork();
  if (pid == 0) _exit(another_process_locks(file) ? 0 : 1);
  return child_exit_status(pid) == 0;
}

}  // namespace quorix::testing_support

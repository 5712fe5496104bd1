// Shared by the crash tests: run some work in a child process that is then
// killed (SIGKILL) before it can flush or close anything, as a crash would
// leave the store. The parent must not hold the store open while the child
// runs: an LMDB environment cannot cross a fork.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorix::testing_support {

// `work` returns false when it failed before the point of the crash; the
// child then exits instead, and the test fails.
template <typename Work>
void run_in_killed_child(Work&& work) {
  const pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    if (!work()) _exit(1);
    raise(SIGKILL);
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
      << "the child stopped before its crash point";
}

}  // namespace quorix::testing_support

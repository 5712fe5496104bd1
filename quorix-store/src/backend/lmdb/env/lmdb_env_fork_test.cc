// The registry across fork(): a child starts with no environment of its
// parent's, whatever state the parent's registry was in, and letting go of
// the copies it inherited closes nothing, so the locks it holds on the
// store through environments of its own stay held.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "backend/lmdb/env/lmdb_env.h"
#include "backend/lmdb/testing/lmdb_process_test_support.h"
#include "backend/lmdb/testing/lmdb_test_support.h"

namespace quorix::lmdb {
namespace {

using testing_support::another_process_locks;
using testing_support::child_exit_status;
using testing_support::TempDir;

const EnvOptions kSmall{.map_size = 64 << 20, .max_readers = 16, .max_dbs = 4};

// A child that is not done after this long has hung; SIGALRM ends it.
constexpr unsigned kChildSeconds = 20;

// Runs `child` in a forked child and returns its exit status (-1 when it
// did not exit normally, as on a hang).
template <class Child>
int in_child(Child child) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(kChildSeconds);
    _exit(child());
  }
  return child_exit_status(pid);
}

TEST(LmdbEnvFork, AChildOpensEnvironmentsOfItsOwnAndAbandonsThoseItInherited) {
  TempDir dir;
  EnvHandle parents = *open_environment(dir.path(), kSmall);
  int ready[2], go_on[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go_on), 0);

  const pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    alarm(kChildSeconds);
    auto own = open_environment(dir.path(), kSmall);
    if (!own || own->get() == parents.get() || parents->opened_in_this_process()) _exit(1);
    parents.reset();  // abandoned: its lock file stays open
    if (!(*own)->begin_read()) _exit(2);
    char byte = 0;
    if (write(ready[1], &byte, 1) != 1 || read(go_on[0], &byte, 1) != 1) _exit(3);
    _exit(0);  // still holding its own environment until here
  }
  close(ready[1]);
  close(go_on[0]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the child failed: " << child_exit_status(pid);
  // With the parent's own environment closed, the lock left on the store is
  // the child's.
  parents.reset();
  EXPECT_TRUE(another_process_locks(dir.path() / "lock.mdb"));
  ASSERT_EQ(write(go_on[1], &byte, 1), 1);
  EXPECT_EQ(child_exit_status(pid), 0);
  close(ready[0]);
  close(go_on[1]);
}

// A fork while another thread holds the registry's mutex (an open or a
// close in progress) must not leave the child's registry locked for ever.
TEST(LmdbEnvFork, AForkWhileTheRegistryIsLockedLeavesTheChildOneToUse) {
  TempDir dir;
  std::promise<void> locked, forked;
  std::thread holder([&] {
    hold_registry_lock_while([&] {
      locked.set_value();
      forked.get_future().wait();
    });
  });
  locked.get_future().wait();
  const int status = in_child([&] { return open_environment(dir.path(), kSmall) ? 0 : 1; });
  forked.set_value();
  holder.join();
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace quorix::lmdb

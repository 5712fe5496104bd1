// The registry when one store directory is reached through a second path.
// Each case runs in a child process with a mount namespace of its own, in
// which `mount` is a bind mount of `store`; the mount ends with the child.
// The child reports every failed check as a line on a pipe.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "backend/lmdb/env/lmdb_env.h"
#include "backend/lmdb/testing/lmdb_process_test_support.h"
#include "backend/lmdb/testing/lmdb_test_support.h"

namespace quorix::lmdb {
namespace {

using testing_support::child_exit_status;
using testing_support::TempDir;

const EnvOptions kSmall{.map_size = 64 << 20, .max_readers = 16, .max_dbs = 4};
const EnvOptions kLarger{.map_size = 128 << 20, .max_readers = 16, .max_dbs = 4};

constexpr int kNoMountNamespace = 77;
constexpr int kNoMountRootAttribute = 78;

// Whether the kernel tells a mount's root by statx (Linux 5.8 on); `file`
// is one.
bool mount_roots_reported(const std::filesystem::path& file) {
  struct statx status {};
  return statx(AT_FDCWD, file.c_str(), 0, STATX_TYPE, &status) == 0 &&
         (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
}

const std::string kMountedLockText =
    "lock.mdb is a mount point (a file mounted from elsewhere); " + std::string(kOneNameText) +
    ": mount the store's directory instead of its files";

bool write_whole(int fd, std::string_view text) {
  return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

class ChildChecks {
 public:
  explicit ChildChecks(int report_fd) : report_fd_(report_fd) {}

  void expect(bool holds, std::string_view what) {
    if (!holds && !write_whole(report_fd_, std::string(what) + "\n")) _exit(2);
  }

  void expect_refused(const Expected<EnvHandle, std::string>& opened, std::string_view text,
                      std::string_view what) {
    expect(!opened && opened.error() == text, what);
  }

 private:
  int report_fd_;
};

bool write_file(const char* path, std::string_view text) {
  FileHandle file(open(path, O_WRONLY | O_CLOEXEC));
  return file.is_open() && write_whole(file.fd(), text);
}

// A mount namespace of this process's own whose mounts nobody else sees.
// Without the privilege for that, a user namespace in which this user is
// root grants it where unprivileged user namespaces are allowed.
bool enter_private_mount_namespace() {
  if (unshare(CLONE_NEWNS) != 0) {
    const std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
        !write_file("/proc/self/uid_map", "0 " + uid + " 1") ||
        !write_file("/proc/self/setgroups", "deny") ||
        !write_file("/proc/self/gid_map", "0 " + gid + " 1")) {
      return false;
    }
  }
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

class LmdbEnvBindMount : public ::testing::Test {
 protected:
  LmdbEnvBindMount() {
    std::filesystem::create_directory(store_);
    std::filesystem::create_directory(mount_);
  }

  // Runs `scenario` in a child where `mount_` shows `store_`. This process
  // holds no environment meanwhile: one cannot cross a fork.
  void run_with_bind_mount(const std::function<void(ChildChecks&)>& scenario) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
      close(report[0]);
      if (!enter_private_mount_namespace() ||
          mount(store_.c_str(), mount_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        _exit(kNoMountNamespace);
      }
      ChildChecks checks(report[1]);
      scenario(checks);
      _exit(0);
    }
    close(report[1]);
    std::string failures;
    char buffer[256];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) failures.append(buffer, n);
    close(report[0]);
    const int status = child_exit_status(pid);
    if (status == kNoMountNamespace) {
      GTEST_SKIP() << "no private mount namespace to bind-mount in (neither privileged nor "
                      "through an unprivileged user namespace)";
    }
    if (status == kNoMountRootAttribute) {
      GTEST_SKIP() << "this kernel does not tell the root of a mount (statx, Linux 5.8 on)";
    }
    ASSERT_EQ(status, 0) << "the child stopped early; failed so far:\n" << failures;
    EXPECT_EQ(failures, "");
  }

  TempDir dir_;
  const std::filesystem::path store_ = dir_.path() / "store";
  const std::filesystem::path mount_ = dir_.path() / "mount";
};

TEST_F(LmdbEnvBindMount, AnOpenThroughTheMountIsAnOpenOfTheStore) {
  run_with_bind_mount([&](ChildChecks& check) {
    auto held = open_environment(store_, kSmall);
    check.expect(held.has_value(), "the store opens");
    if (!held) return;
    auto through_mount = open_environment(mount_, kSmall);
    check.expect(through_mount && through_mount->get() == held->get(),
                 "equal options through the mount share the store's environment");
    check.expect_refused(open_environment(mount_, kLarger), kDifferentOptionsText,
                         "other options through the mount are refused");
    held->reset();
    check.expect_refused(open_environment(store_, kLarger), kDifferentOptionsText,
                         "the handle opened through the mount still holds the store");
  });
}

// A store being compacted is closed and reserved: an open through the
// mount must not slip in, where it would drop the compaction's lock.
TEST_F(LmdbEnvBindMount, ClosingAndReservedStoresRefuseOpensThroughTheMount) {
  run_with_bind_mount([&](ChildChecks& check) {
    EnvHandle closer = *open_environment(store_, kSmall);
    EnvHandle other_holder = *open_environment(store_, kSmall);
    EnvClosingEvent closed = closer->prepare_for_closing();
    closer.reset();
    check.expect_refused(open_environment(mount_, kSmall), kClosingPhaseText,
                         "a closing store refuses an open through the mount");
    other_holder.reset();
    closed.wait();

    EnvHandle holder = *open_environment(store_, kSmall);
    auto reservation = close_sole_holder(holder);
    check.expect(reservation.has_value(), "the sole holder closes for compaction");
    if (!reservation) return;
    check.expect_refused(open_environment(mount_, kSmall), kClosingPhaseText,
                         "a reserved store refuses an open through the mount");
    auto reopened = reservation->reopen(FileHandle());
    check.expect(reopened.has_value(), "the reservation reopens");
    if (!reopened) return;
    auto through_mount = open_environment(mount_, kSmall);
    check.expect(through_mount && through_mount->get() == reopened->get(),
                 "after reopening, an open through the mount shares the environment");
  });
}

// As where directory inode numbers repeat (some overlay file systems): the
// directory under the mount has the store's identity but another store's
// files, so it is not the store.
TEST_F(LmdbEnvBindMount, AnotherStoresFilesAreNoMatch) {
  const std::filesystem::path other = dir_.path() / "other";
  std::filesystem::create_directory(other);
  run_with_bind_mount([&](ChildChecks& check) {
    auto held = open_environment(store_, kSmall);
    check.expect(held && open_environment(other, kSmall), "both stores open");
    if (!held) return;
    for (const char* file : {"lock.mdb", "data.mdb"}) {
      check.expect(mount((other / file).c_str(), (mount_ / file).c_str(), nullptr, MS_BIND,
                         nullptr) == 0,
                   std::string("the other store's ") + file + " is mounted over the store's");
    }
    if (!mount_roots_reported(mount_ / "lock.mdb")) _exit(kNoMountRootAttribute);
    // `other` is closed again (its handle went with the check above), so
    // nothing of this process names the files: they are refused as mounted
    // files, and the directory is not joined to the open store.
    check.expect_refused(open_environment(mount_, kSmall), kMountedLockText,
                         "the directory with another store's files mounted in is refused");
  });
}

// A single file bind-mounted into another directory is a second name with
// one hard link and no symbolic link. Another process, which cannot see
// this one's registry, would put two stores' locks or data on one file.
TEST_F(LmdbEnvBindMount, AStoresFileMountedIntoAnotherDirectoryIsRefused) {
  const std::filesystem::path copy = dir_.path() / "H", data_only = dir_.path() / "D",
                              linked = dir_.path() / "L";
  run_with_bind_mount([&](ChildChecks& check) {
    check.expect(open_environment(store_, kSmall).has_value(), "the store is made");
    for (const auto& made : {copy, data_only, linked}) std::filesystem::create_directory(made);
    std::filesystem::copy_file(store_ / "data.mdb", copy / "data.mdb");
    // Empty files to mount the store's over.
    std::ofstream(copy / "lock.mdb").flush();
    std::ofstream(data_only / "data.mdb").flush();
    std::filesystem::create_symlink(data_only / "data.mdb", linked / "data.mdb");
    for (const auto& [file, onto] : {std::pair{"lock.mdb", copy}, {"data.mdb", data_only}}) {
      check.expect(mount((store_ / file).c_str(), (onto / file).c_str(), nullptr, MS_BIND,
                         nullptr) == 0,
                   std::string("the store's ") + file + " is mounted into another directory");
    }
    if (!mount_roots_reported(copy / "lock.mdb")) _exit(kNoMountRootAttribute);
    const std::string mounted_data =
        "data.mdb is a mount point (a file mounted from elsewhere); " + std::string(kOneNameText) +
        ": mount the store's directory instead of its files";
    const std::string linked_data = "data.mdb is a symbolic link (to " +
                                    (data_only / "data.mdb").string() +
                                    ") to a file that is a mount point (a file mounted from "
                                    "elsewhere); " +
                                    std::string(kOneNameText) +
                                    ": mount the store's directory instead of its files";
    check.expect_refused(open_environment(copy, kSmall), kMountedLockText, "H is refused");
    check.expect_refused(open_environment(data_only, kSmall), mounted_data, "D is refused");
    check.expect_refused(open_environment(linked, kSmall), linked_data, "L is refused");
    for (const auto& refused : {data_only, linked}) {
      check.expect(!std::filesystem::exists(refused / "lock.mdb"), "nothing is created");
    }

    // With the store open here, the refusal says where it is open.
    auto held = open_environment(store_, kSmall);
    auto refused = open_environment(copy, kSmall);
    check.expect(!refused && refused.error().starts_with(
                                 "lock.mdb is a file of the store this process has open in "),
                 "a file of the store open here is named as that first");
    auto through_mount = open_environment(mount_, kSmall);
    check.expect(held && through_mount && through_mount->get() == held->get(),
                 "the store's directory mounted elsewhere is still the store");
  });
}

}  // namespace
}  // namespace quorix::lmdb

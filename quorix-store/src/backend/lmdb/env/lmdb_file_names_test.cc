// Another name of a store's files is refused before anything is opened:
// an environment opened on it, and closed again (or failing to open), would
// drop this process's locks on the store's "lock.mdb".
#include "backend/lmdb/env/lmdb_file_names.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "backend/lmdb/env/lmdb_env.h"
#include "backend/lmdb/testing/lmdb_process_test_support.h"
#include "backend/lmdb/testing/lmdb_seccomp_test_support.h"
#include "backend/lmdb/testing/lmdb_test_support.h"

namespace quorix::lmdb {
namespace {

using testing_support::read_file;
using testing_support::StoreAndOther;
using testing_support::TempDir;
using testing_support::this_process_locks;
using Path = std::filesystem::path;

const EnvOptions kSmall{.map_size = 64 << 20, .max_readers = 16, .max_dbs = 4};

std::set<Path> names_in(const Path& dir) {
  std::set<Path> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path());
  return names;
}

void write_file(const Path& file, const std::string& bytes) { std::ofstream(file) << bytes; }

void hard_link(const Path& target, const Path& name) {
  std::filesystem::create_hard_link(target, name);
}
void symbolic_link(const Path& target, const Path& name) {
  std::filesystem::create_symlink(target, name);
}

// What to do, as the end of a refusal.
const std::string kRemoveName =
    ": remove the other name (cp -al makes no copy; copy a closed store with cp -a)";
const std::string kRemoveLink = ": remove the link, or open the store's own directory";
const std::string kThroughStore = ": open the store through {S}";

// `text` with every {S} replaced by `store`, {R} by `root`.
std::string with_paths(std::string text, const Path& store, const Path& root = {}) {
  for (const auto& [mark, path] : {std::pair{"{S}", store}, std::pair{"{R}", root}}) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
      text.replace(at, 3, path.string());
    }
  }
  return text;
}

struct OtherName {
  const char* name;
  std::function<void(const Path& store, const Path& other)> make;
  std::string wrong;  // what the refusal says is wrong
  const std::string& remedy;
};

// The store's files as another directory may name them. {S} in a refusal
// stands for the store's directory.
const OtherName kOtherNames[] = {
    {"both files hard-linked (cp -al)",
     [](auto& store, auto& other) {
       hard_link(store / "lock.mdb", other / "lock.mdb");
       hard_link(store / "data.mdb", other / "data.mdb");
     },
     "lock.mdb has 2 names (hard links)", kRemoveName},
    {"both files symbolically linked",
     [](auto& store, auto& other) {
       symbolic_link(store / "lock.mdb", other / "lock.mdb");
       symbolic_link(store / "data.mdb", other / "data.mdb");
     },
     "lock.mdb is a symbolic link (to {S}/lock.mdb)", kRemoveLink},
    {"lock.mdb hard-linked beside a data file that is no store",
     [](auto& store, auto& other) {
       hard_link(store / "lock.mdb", other / "lock.mdb");
       write_file(other / "data.mdb", std::string(8192, 'x'));
     },
     "lock.mdb has 2 names (hard links)", kRemoveName},
    {"lock.mdb hard-linked as data.mdb",
     [](auto& store, auto& other) { hard_link(store / "lock.mdb", other / "data.mdb"); },
     "data.mdb has 2 names (hard links)", kRemoveName},
    {"lock.mdb symbolically linked as data.mdb",
     [](auto& store, auto& other) { symbolic_link(store / "lock.mdb", other / "data.mdb"); },
     "data.mdb is a symbolic link (to {S}/lock.mdb) to a file of the store this process has open "
     "in {S}",
     kThroughStore},
    {"data.mdb hard-linked alone",
     [](auto& store, auto& other) { hard_link(store / "data.mdb", other / "data.mdb"); },
     "data.mdb has 2 names (hard links)", kRemoveName},
    {"data.mdb symbolically linked alone",
     [](auto& store, auto& other) { symbolic_link(store / "data.mdb", other / "data.mdb"); },
     "data.mdb is a symbolic link (to {S}/data.mdb) to a file of the store this process has open "
     "in {S}",
     kThroughStore},
    {"lock.mdb moved into the other directory",
     [](auto& store, auto& other) {
       std::filesystem::rename(store / "lock.mdb", other / "lock.mdb");
     },
     "lock.mdb is a file of the store this process has open in {S}", kThroughStore},
};

TEST(LmdbFileNames, AnotherNameOfAnOpenStoresFilesIsRefusedAndItsLocksStay) {
  for (const OtherName& other_name : kOtherNames) {
    SCOPED_TRACE(other_name.name);
    const StoreAndOther dirs;
    const auto& [dir, store, other] = dirs;
    EnvHandle held = *open_environment(store, kSmall);
    other_name.make(store, other);
    const auto before = names_in(other);

    auto refused = open_environment(other, kSmall);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), with_paths(other_name.wrong + "; " + std::string(kOneNameText) +
                                              other_name.remedy,
                                          store));
    EXPECT_EQ(names_in(other), before);  // nothing created
    // Wherever the store's lock.mdb is now.
    const Path lock = std::filesystem::exists(store / "lock.mdb") ? store / "lock.mdb"
                                                                   : other / "lock.mdb";
    EXPECT_TRUE(this_process_locks(lock));
  }
}

// The directory a symbolically linked data.mdb leads to is refused while
// this process has the store open through the link: the file is that
// store's, with its own lock.mdb.
TEST(LmdbFileNames, TheDirectoryOfALinkedDataFileIsRefusedWhileTheLinkIsOpen) {
  const StoreAndOther dirs;
  const auto& [dir, files, linked] = dirs;
  (void)*open_environment(files, kSmall);  // made and closed
  std::filesystem::remove(files / "lock.mdb");
  symbolic_link(files / "data.mdb", linked / "data.mdb");
  EnvHandle held = *open_environment(linked, kSmall);

  auto refused = open_environment(files, kSmall);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), with_paths("data.mdb is a file of the store this process has open "
                                        "in {S}; " +
                                            std::string(kOneNameText) + kThroughStore,
                                        linked));
  EXPECT_FALSE(std::filesystem::exists(files / "lock.mdb"));
}

// Other processes' names cannot be seen in the registry: a name that could
// be another store's file is refused whether or not this process has it
// open, the store's own directory included, and the store is left whole.
// {S} is the store's directory, {R} the one above it.
TEST(LmdbFileNames, OtherNamesAreRefusedWithNoStoreOpen) {
  struct Case {
    const char* name;
    std::function<void(const Path& root, const Path& store, const Path& other)> make;
    std::string other_refused;
    std::string store_refused;  // empty: the store opens
  };
  const std::string one_name = "; " + std::string(kOneNameText);
  const Case cases[] = {
      {"the data file hard-linked as another lock.mdb",
       [](auto&, auto& store, auto& other) { hard_link(store / "data.mdb", other / "lock.mdb"); },
       "lock.mdb has 2 names (hard links)" + one_name + kRemoveName,
       "data.mdb has 2 names (hard links)" + one_name + kRemoveName},
      {"a symbolic link to a data file with two names",
       [](auto& root, auto& store, auto& other) {
         hard_link(store / "data.mdb", root / "second-name");
         symbolic_link(store / "data.mdb", other / "data.mdb");
       },
       "data.mdb is a symbolic link (to {S}/data.mdb) to a file that has 2 names (hard links)" +
           one_name + kRemoveName,
       "data.mdb has 2 names (hard links)" + one_name + kRemoveName},
      // LMDB would follow the link and create the file it names.
      {"a dangling lock.mdb link",
       [](auto& root, auto&, auto& other) { symbolic_link(root / "nowhere", other / "lock.mdb"); },
       "lock.mdb is a symbolic link (to {R}/nowhere)" + one_name + kRemoveLink, ""},
      // Left to LMDB.
      {"a directory named lock.mdb",
       [](auto&, auto&, auto& other) { std::filesystem::create_directory(other / "lock.mdb"); },
       "Is a directory", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StoreAndOther dirs;
    const auto& [root_dir, store, other] = dirs;
    const Path root = root_dir.path();
    (void)*open_environment(store, kSmall);  // made and closed
    const std::string data_before = read_file(store / "data.mdb");
    c.make(root, store, other);
    const auto names_before = names_in(root);

    auto refused = open_environment(other, kSmall);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), with_paths(c.other_refused, store, root));
    {
      auto store_opened = open_environment(store, kSmall);
      EXPECT_EQ(store_opened ? "" : store_opened.error(),
                with_paths(c.store_refused, store, root));
    }
    EXPECT_EQ(names_in(root), names_before);
    EXPECT_EQ(read_file(store / "data.mdb"), data_before);
  }
}

// Where statx is refused outright (some seccomp profiles answer EPERM), only
// the mount-root test is lost: hard links are still found through fstatat.
TEST(LmdbFileNames, HardLinksAreRefusedWhereStatxIsNot) {
  const StoreAndOther dirs;
  const auto& [root, store, other] = dirs;
  ASSERT_TRUE(open_environment(store, kSmall));  // made and closed
  hard_link(store / "lock.mdb", other / "lock.mdb");
  hard_link(store / "data.mdb", other / "data.mdb");
  const std::string expected =
      "lock.mdb has 2 names (hard links); " + std::string(kOneNameText) + kRemoveName;

  if (testing_support::kSeccompArch == 0) {
    GTEST_SKIP() << "no seccomp filter written for this architecture";
  }
  const pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    if (!testing_support::refuse_syscall(__NR_statx, EPERM)) _exit(2);
    struct statx status {};
    if (statx(AT_FDCWD, ".", 0, STATX_TYPE, &status) == 0 || errno != EPERM) _exit(3);
    auto refused = open_environment(other, kSmall);
    _exit(!refused && refused.error() == expected ? 0 : 1);
  }
  EXPECT_EQ(testing_support::child_exit_status(pid), 0)
      << "1: not refused as expected; 2: no filter; 3: statx not refused";
}

// A symbolically linked data.mdb whose file no store of this process has
// open stays allowed, and once open is one store with its directory,
// whatever path reaches it.
TEST(LmdbFileNames, ASymbolicallyLinkedDataFileIsOneStore) {
  TempDir dir;
  const Path files = dir.path() / "files", store = dir.path() / "store";
  std::filesystem::create_directory(files);
  std::filesystem::create_directory(store);
  write_file(files / "data.mdb", "");
  symbolic_link(files / "data.mdb", store / "data.mdb");
  auto first = open_environment(store, kSmall);
  ASSERT_TRUE(first) << first.error();
  std::filesystem::remove(store / "lock.mdb");  // found through its data file
  auto second = open_environment(store, kSmall);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(first->get(), second->get());
}

// Names made while the store is open do not keep an open of the store's own
// directory from joining it.
TEST(LmdbFileNames, AnOpenStoreIsJoinedWhateverNamesItsFilesGotSince) {
  const StoreAndOther dirs;
  const auto& [dir, store, copy] = dirs;
  EnvHandle held = *open_environment(store, kSmall);
  hard_link(store / "lock.mdb", copy / "lock.mdb");
  hard_link(store / "data.mdb", copy / "data.mdb");
  auto joined = open_environment(store, kSmall);
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_EQ(joined->get(), held.get());
}

}  // namespace
}  // namespace quorix::lmdb

// Another name of a store's files is refused before anything is opened:
// an environment opened on it, and closed again (or failing to open), would
// drop this process's locks on the store's "lock.mdb".
#include "backend/lmdb/env/lmdb_file_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "backend/lmdb/env/lmdb_env.h"
#include "backend/lmdb/testing/lmdb_process_test_support.h"
#include "backend/lmdb/testing/lmdb_test_support.h"

namespace quorix::lmdb {
namespace {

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
const std::string kRemoveName = ": remove the other name, or open the store's own directory";
const std::string kRemoveLink = ": remove the link, or open the store's own directory";
const std::string kOwnDirectory = ": open the store's own directory";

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
     "data.mdb is a symbolic link (to {S}/lock.mdb) to a file that belongs to a store this "
     "process has open in another directory",
     kOwnDirectory},
    {"data.mdb hard-linked alone",
     [](auto& store, auto& other) { hard_link(store / "data.mdb", other / "data.mdb"); },
     "data.mdb has 2 names (hard links)", kRemoveName},
    {"data.mdb symbolically linked alone",
     [](auto& store, auto& other) { symbolic_link(store / "data.mdb", other / "data.mdb"); },
     "data.mdb is a symbolic link (to {S}/data.mdb) to a file that belongs to a store this "
     "process has open in another directory",
     kOwnDirectory},
};

std::string with_store(std::string text, const Path& store) {
  const auto at = text.find("{S}");
  if (at != std::string::npos) text.replace(at, 3, store.string());
  return text;
}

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
    EXPECT_EQ(refused.error(), with_store(other_name.wrong, store) + "; " +
                                   std::string(kOneNameText) + other_name.remedy);
    EXPECT_EQ(names_in(other), before);  // nothing created
    EXPECT_TRUE(this_process_locks(store / "lock.mdb"));
  }
}

// Other processes' names cannot be seen in the registry: a name that could
// be another store's file is refused whether or not this process has it
// open, the store's own directory included.
TEST(LmdbFileNames, LinkedFilesAreRefusedWithNoStoreOpen) {
  const StoreAndOther dirs;
  const auto& [dir, store, other] = dirs;
  (void)*open_environment(store, kSmall);  // made and closed
  const std::string data_file_before = [&] {
    std::ifstream in(store / "data.mdb", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();

  hard_link(store / "data.mdb", other / "lock.mdb");  // LMDB would lay its locks over it
  auto refused = open_environment(other, kSmall);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("lock.mdb has 2 names (hard links); " +
                                      std::string(kOneNameText),
                                  0),
            0u)
      << refused.error();
  refused = open_environment(store, kSmall);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("data.mdb has 2 names (hard links)", 0), 0u) << refused.error();
  std::filesystem::remove(other / "lock.mdb");

  // A symbolic link to a file with two names, and a dangling lock link,
  // which LMDB would follow to create the file it names.
  hard_link(store / "data.mdb", dir.path() / "second-name");
  symbolic_link(store / "data.mdb", other / "data.mdb");
  refused = open_environment(other, kSmall);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("data.mdb is a symbolic link (to " +
                                 (store / "data.mdb").string() +
                                 ") to a file that has 2 names (hard links)"),
            std::string::npos)
      << refused.error();
  std::filesystem::remove(dir.path() / "second-name");
  symbolic_link(dir.path() / "nowhere", other / "lock.mdb");
  refused = open_environment(other, kSmall);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nowhere"));

  std::ifstream in(store / "data.mdb", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), data_file_before);
  // One name again: the store opens.
  EXPECT_TRUE(open_environment(store, kSmall));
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

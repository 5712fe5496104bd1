#include "backend/lmdb/env/lmdb_file_names.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

namespace quorix::lmdb {
namespace {

// One file of the directory as an open of it would meet it.
struct StoreFile {
  std::optional<std::string> link_target;  // set when the name is a symbolic link
  std::optional<FileIdentity> identity;    // links followed; none when missing
  nlink_t names = 1;                       // hard links of a regular file reached
};

std::optional<StoreFile> look_at(const HeldDirectory& dir, const char* name) {
  const int fd = dir.descriptor().fd();
  struct stat status {};
  if (::fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  StoreFile file;
  if (S_ISLNK(status.st_mode)) {
    file.link_target = link_target(fd, name).value_or("");
    // A dangling link reaches no file.
    if (::fstatat(fd, name, &status, 0) != 0) return file;
  }
  file.identity = FileIdentity{status.st_dev, status.st_ino};
  // A directory's link count tells of its subdirectories, not of names.
  if (S_ISREG(status.st_mode)) file.names = status.st_nlink;
  return file;
}

std::string refusal(const std::string& wrong, const std::string& remedy) {
  return wrong + "; " + std::string(kOneNameText) + ": " + remedy;
}

// "data.mdb", or "data.mdb is a symbolic link (to T) to a file that": what
// the rest of the refusal is said of.
std::string subject(const char* name, const StoreFile& file) {
  if (!file.link_target) return std::string(name);
  return std::string(name) + " is a symbolic link (to " + *file.link_target + ") to a file that";
}

std::string more_names(const char* name, const StoreFile& file) {
  const bool two = file.names == 2;
  return refusal(subject(name, file) + " has " + std::to_string(file.names) +
                     " names (hard links)",
                 std::string(two ? "remove the other name" : "remove the other names") +
                     " (cp -al makes no copy; copy a closed store with cp -a)");
}

std::string open_elsewhere_in(const char* name, const StoreFile& file,
                              const HeldDirectory& directory) {
  const auto path = directory.path();
  const std::string where = path ? "in " + *path : "in another directory";
  const std::string what = file.link_target
                               ? " is a symbolic link (to " + *file.link_target + ") to a file"
                               : " is a file";
  return refusal(std::string(name) + what + " of the store this process has open " + where,
                 "open the store through " + (path ? *path : std::string("that directory")));
}

}  // namespace

std::optional<std::string> other_name_refusal(const HeldDirectory& dir,
                                              std::span<const OpenStoreFile> open_elsewhere) {
  for (const char* name : {"lock.mdb", "data.mdb"}) {
    const auto file = look_at(dir, name);
    if (!file) continue;
    // LMDB would create a missing lock file at the link's target, and share
    // it with whatever else links there.
    if (name == std::string_view("lock.mdb") && file->link_target) {
      return refusal("lock.mdb is a symbolic link (to " + *file->link_target + ")",
                     "remove the link, or open the store's own directory");
    }
    if (!file->identity) continue;
    if (file->names > 1) return more_names(name, *file);
    const auto open = std::find_if(open_elsewhere.begin(), open_elsewhere.end(),
                                   [&](const OpenStoreFile& open_file) {
                                     return open_file.identity == *file->identity;
                                   });
    if (open != open_elsewhere.end()) return open_elsewhere_in(name, *file, *open->directory);
  }
  return std::nullopt;
}

}  // namespace quorix::lmdb

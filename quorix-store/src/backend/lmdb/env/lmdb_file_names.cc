#include "backend/lmdb/env/lmdb_file_names.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

namespace quorix::lmdb {
namespace {

// One file of the directory as an open of it would meet it.
struct StoreFile {
  std::optional<std::string> link_target;  // set when the name is a symbolic link
  std::optional<FileIdentity> identity;    // links followed; none when missing
  nlink_t names = 1;                       // hard links of a regular file reached
  bool mount_root = false;                 // a file mounted there from elsewhere
};

// Whether `name` (links followed) is the root of a mount: a single file
// bind-mounted there, a second name that has one hard link and is no
// symbolic link. Only statx reports it (Linux 5.8 on); a kernel that does
// not, or a statx refused outright (some seccomp profiles answer EPERM),
// tells of none, and the rest of the check, made with fstatat, still runs.
bool is_mount_root(int dir_fd, const char* name) {
  struct statx status {};
  if (::statx(dir_fd, name, AT_STATX_SYNC_AS_STAT, STATX_TYPE, &status) != 0) return false;
  const bool reported = (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
  return reported && (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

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
  // A directory in the file's place is left to LMDB, mounted or not.
  file.mount_root = !S_ISDIR(status.st_mode) && is_mount_root(fd, name);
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

std::string mounted_from_elsewhere(const char* name, const StoreFile& file) {
  return refusal(subject(name, file) + " is a mount point (a file mounted from elsewhere)",
                 "mount the store's directory instead of its files");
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
  constexpr std::array<const char*, 2> kNames{"lock.mdb", "data.mdb"};
  std::array<std::optional<StoreFile>, 2> files;
  for (size_t i = 0; i < kNames.size(); ++i) {
    const char* name = kNames[i];
    const auto& file = files[i] = look_at(dir, name);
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
  // Last: a file of a store this process has open is named as that, which
  // says where the store is.
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (files[i] && files[i]->mount_root) return mounted_from_elsewhere(kNames[i], *files[i]);
  }
  return std::nullopt;
}

}  // namespace quorix::lmdb

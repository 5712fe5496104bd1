#include "backend/lmdb/env/lmdb_file_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace quorix::lmdb {
namespace {

// One file of the directory as an open of it would meet it.
struct StoreFile {
  std::optional<std::string> link_target;  // set when the name is a symbolic link
  std::optional<FileIdentity> identity;    // links followed; none when missing
  nlink_t names = 0;                       // hard links of the file reached
};

std::optional<StoreFile> look_at(const HeldDirectory& dir, const char* name) {
  const int fd = dir.descriptor().fd();
  struct stat status {};
  if (::fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  StoreFile file;
  if (S_ISLNK(status.st_mode)) {
    std::array<char, 4096> target{};
    const ssize_t length = ::readlinkat(fd, name, target.data(), target.size());
    file.link_target = std::string(target.data(), length > 0 ? static_cast<size_t>(length) : 0);
    // A dangling link reaches no file.
    if (::fstatat(fd, name, &status, 0) != 0) return file;
  }
  file.identity = FileIdentity{status.st_dev, status.st_ino};
  file.names = status.st_nlink;
  return file;
}

std::string refusal(std::string_view what, std::string_view remedy) {
  return std::string(what) + "; " + std::string(kOneNameText) + ": " + std::string(remedy);
}

std::string other_names(nlink_t names) {
  return names == 2 ? "remove the other name, or open the store's own directory"
                    : "remove the other names, or open the store's own directory";
}

// "data.mdb" or "data.mdb is a symbolic link (to T) to a file that", as the
// subject of what is wrong with it.
std::string subject(const char* name, const StoreFile& file) {
  if (!file.link_target) return std::string(name);
  return std::string(name) + " is a symbolic link (to " + *file.link_target + ") to a file that";
}

}  // namespace

std::optional<std::string> other_name_refusal(const HeldDirectory& dir,
                                              std::span<const FileIdentity> open_elsewhere) {
  for (const char* name : {"lock.mdb", "data.mdb"}) {
    const auto file = look_at(dir, name);
    if (!file) continue;
    const bool is_lock = name == std::string_view("lock.mdb");
    // LMDB would create a missing lock file at the link's target, and share
    // it with whatever else links there.
    if (is_lock && file->link_target) {
      return refusal("lock.mdb is a symbolic link (to " + *file->link_target + ")",
                     "remove the link, or open the store's own directory");
    }
    if (!file->identity) continue;
    if (file->names > 1) {
      return refusal(subject(name, *file) + " has " + std::to_string(file->names) +
                         " names (hard links)",
                     other_names(file->names));
    }
    if (std::find(open_elsewhere.begin(), open_elsewhere.end(), *file->identity) !=
        open_elsewhere.end()) {
      return refusal(subject(name, *file) +
                         " belongs to a store this process has open in another directory",
                     "open the store's own directory");
    }
  }
  return std::nullopt;
}

}  // namespace quorix::lmdb

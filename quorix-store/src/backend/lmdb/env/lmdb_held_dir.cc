#include "backend/lmdb/env/lmdb_held_dir.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <system_error>

namespace quorix::lmdb {

std::optional<FileIdentity> identity_in(const FileHandle& dir, const char* name) {
  struct stat status {};
  if (::fstatat(dir.fd(), name, &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino};
}

Expected<HeldDirectory, std::string> HeldDirectory::open(const std::filesystem::path& dir) {
  FileHandle descriptor(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat status {};
  if (!descriptor.is_open() || ::fstat(descriptor.fd(), &status) != 0) {
    return unexpected(std::generic_category().message(errno));
  }
  return HeldDirectory(std::move(descriptor), FileIdentity{status.st_dev, status.st_ino});
}

bool HeldDirectory::same_store_as(const HeldDirectory& other,
                                  std::optional<FileIdentity> data_file) const {
  if (identity_ != other.identity_) return false;
  if (const auto lock_file = identity_in(descriptor_, "lock.mdb")) {
    return lock_file == identity_in(other.descriptor_, "lock.mdb");
  }
  return data_file && data_file == identity_in(other.descriptor_, "data.mdb");
}

Expected<std::string, std::string> HeldDirectory::name() const {
  std::string name = "/proc/self/fd/" + std::to_string(descriptor_.fd());
  struct stat status {};
  if (::stat(name.c_str(), &status) != 0 || FileIdentity{status.st_dev, status.st_ino} != identity_) {
    return unexpected(std::string(kNoProcText));
  }
  return name;
}

}  // namespace quorix::lmdb

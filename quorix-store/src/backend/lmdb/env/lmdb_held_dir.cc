#include "backend/lmdb/env/lmdb_held_dir.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <system_error>

namespace quorix::lmdb {
namespace {

std::optional<FileIdentity> lock_file_identity(const FileHandle& dir) {
  struct stat status {};
  if (::fstatat(dir.fd(), "lock.mdb", &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino};
}

}  // namespace

Expected<HeldDirectory, std::string> HeldDirectory::open(const std::filesystem::path& dir) {
  FileHandle descriptor(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat status {};
  if (!descriptor.is_open() || ::fstat(descriptor.fd(), &status) != 0) {
    return unexpected(std::generic_category().message(errno));
  }
  return HeldDirectory(std::move(descriptor), FileIdentity{status.st_dev, status.st_ino});
}

bool HeldDirectory::same_store_as(const HeldDirectory& other) const {
  if (identity_ != other.identity_) return false;
  const auto lock_file = lock_file_identity(descriptor_);
  return lock_file && lock_file == lock_file_identity(other.descriptor_);
}

}  // namespace quorix::lmdb

/*
 * Holds a directory by an O_PATH descriptor and the device and inode it had when opened, and
 * offers names for it only after checking them: name() gives its /proc/self/fd entry and path()
 * the link text shown there, each only when stat of that name reaches the same identity. The other
 * helpers read link targets and identities.
 */
#include "backend/lmdb/env/lmdb_held_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <system_error>

namespace quorix::lmdb {

namespace {

FileIdentity identity_from(const struct stat& status) { return {status.st_dev, status.st_ino}; }

}  // namespace

std::string proc_fd_name(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::optional<std::string> link_target(int dir_fd, const char* name) {
  std::array<char, 4096> target{};
  const ssize_t length = ::readlinkat(dir_fd, name, target.data(), target.size());
  // readlinkat does not end the text with a null; a result that fills the whole 4096-byte buffer
  // may have been cut short, so it gives none, as do errors and empty results.
  if (length <= 0 || static_cast<size_t>(length) >= target.size()) return std::nullopt;
  return std::string(target.data(), static_cast<size_t>(length));
}

std::optional<FileIdentity> identity_of(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  return identity_from(status);
}

std::optional<FileIdentity> identity_in(const FileHandle& dir, const char* name) {
  struct stat status {};
  if (::fstatat(dir.fd(), name, &status, 0) != 0) return std::nullopt;
  return identity_from(status);
}

Expected<HeldDirectory, std::string> HeldDirectory::open(const std::filesystem::path& dir) {
  FileHandle descriptor(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  // Where open failed, fstat is not tried and errno still holds open's failure.
  const auto identity = descriptor.is_open() ? identity_of(descriptor.fd()) : std::nullopt;
  if (!identity) return unexpected(std::generic_category().message(errno));
  return HeldDirectory(std::move(descriptor), *identity);
}

bool HeldDirectory::reached_by(const std::string& path) const {
  struct stat status {};
  // stat follows links, so a /proc entry is compared through to what it reaches.
  return ::stat(path.c_str(), &status) == 0 && identity_from(status) == identity_;
}

Expected<std::string, std::string> HeldDirectory::name() const {
  std::string name = proc_fd_name(descriptor_.fd());
  if (!reached_by(name)) return unexpected(std::string(kNoProcText));
  return name;
}

std::optional<std::string> HeldDirectory::path() const {
  auto path = link_target(AT_FDCWD, proc_fd_name(descriptor_.fd()).c_str());
  // The kernel's text for a directory reached through another mount
  // namespace (/proc/<pid>/root/...) is its path there; here it may lead to
  // another directory, and a message must not send the user there.
  if (!path || !reached_by(*path)) return std::nullopt;
  return path;
}

}  // namespace quorix::lmdb

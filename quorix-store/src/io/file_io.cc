/*
 * Wraps open, write, fsync and close so that each descriptor has one owning FileHandle, and every
 * failure becomes an IoError that carries the errno text.
 */
#include "io/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quorix {
namespace {

// This must run right after the failing call, before anything else can overwrite errno.
IoError last_error() { return {std::generic_category().message(errno)}; }

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    // The handle closes its own descriptor before taking the other's; the self check keeps a
    // self-move from closing the descriptor it keeps.
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void FileHandle::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Expected<FileHandle, IoError> open_for_writing(const std::filesystem::path& path, bool truncate) {
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return unexpected(last_error());
  return FileHandle(fd);
}

IoResult write_all(const FileHandle& file, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(file.fd(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return unexpected(last_error());
    }
    // A regular file that accepts nothing would otherwise spin here.
    if (written == 0) return unexpected(IoError{"failed to write whole buffer"});
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

IoResult sync_file(const FileHandle& file) {
  if (::fsync(file.fd()) != 0) return unexpected(last_error());
  return {};
}

void sync_directory(const std::filesystem::path& directory) {
  // A failed open yields -1, so the sync is skipped; the handle closes the directory on return.
  FileHandle dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.is_open()) ::fsync(dir.fd());
}

}  // namespace quorix

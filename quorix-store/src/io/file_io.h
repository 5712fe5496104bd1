// The POSIX file steps both back ends use: the in-memory store's snapshot
// and log writers, and the LMDB store's data-file check and compaction.
// Each step either completes or reports the system's error text as an
// IoError; writes retry short counts and EINTR until every byte is out.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "model/base/expected.h"

namespace quorix {

struct IoError {
  std::string text;
  bool operator==(const IoError&) const = default;
};

using IoResult = Expected<void, IoError>;

// An open file descriptor, closed when the handle is dropped or closed.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { close(); }

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void close();
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Opens `path` for writing, creating it (mode 0644) when absent; `truncate`
// empties an existing file. The file position starts at 0.
Expected<FileHandle, IoError> open_for_writing(const std::filesystem::path& path, bool truncate);
IoResult write_all(const FileHandle& file, std::string_view bytes);
// Flushes the file's data and length to stable storage.
IoResult sync_file(const FileHandle& file);
// Best effort: makes a rename inside `directory` durable; failures are
// ignored because the renamed file itself is already complete.
void sync_directory(const std::filesystem::path& directory);

}  // namespace quorix

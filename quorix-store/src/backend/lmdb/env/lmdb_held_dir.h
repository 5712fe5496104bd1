// A store directory held by a descriptor, and its identity (device and
// inode number), so that one directory reached through two paths (a bind
// mount, a renamed directory) is known as one, and so that the store is
// opened, and compacted, in the directory it was found in, whatever its
// path leads to later. The directory's identity, not that of "data.mdb":
// compaction replaces that file.
//
// While the descriptor is held, the directory's inode number cannot pass to
// another directory. Where inode numbers are unique, equal identities mean
// one directory; some overlay file systems do not promise that, so the
// registry (lmdb_env.h) also asks for a file of the store in it. Files are
// looked at with fstatat and never opened: closing any descriptor of
// "lock.mdb" would drop this process's LMDB locks on it.
//
// LMDB opens its files by name only. name() gives the name that reaches the
// held directory itself, its entry under /proc/self/fd, once checked to
// lead there: without /proc (or with something else mounted there) there is
// no such name, and nothing is opened by a path looked up again instead.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "io/file_io.h"
#include "model/base/expected.h"

namespace quorix::lmdb {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

inline constexpr std::string_view kNoProcText =
    "the store directory cannot be reached through /proc/self/fd (is /proc mounted?)";

class HeldDirectory {
 public:
  // Holds the directory `dir` (an O_PATH descriptor: no permission on the
  // directory is needed beyond reaching it). A failure is the system's text.
  static Expected<HeldDirectory, std::string> open(const std::filesystem::path& dir);

  const FileHandle& descriptor() const { return descriptor_; }
  FileIdentity identity() const { return identity_; }

  // A name that reaches this very directory, or kNoProcText.
  Expected<std::string, std::string> name() const;
  // The directory's path as the system knows it now, for messages only;
  // none without /proc, or when that path leads elsewhere from here.
  std::optional<std::string> path() const;

 private:
  HeldDirectory(FileHandle descriptor, FileIdentity identity)
      : descriptor_(std::move(descriptor)), identity_(identity) {}
  // Whether `path`, links followed, leads to this very directory.
  bool reached_by(const std::string& path) const;

  FileHandle descriptor_;
  FileIdentity identity_;
};

// "/proc/self/fd/<fd>": the name under which the file open as `fd` is
// reached itself, whatever has been renamed or linked since.
std::string proc_fd_name(int fd);

// The target of the symbolic link `name` (relative to the directory `dir_fd`,
// or AT_FDCWD), or none when it is no link or cannot be read.
std::optional<std::string> link_target(int dir_fd, const char* name);

// The identity of the open file `fd`, or none when it cannot be read.
std::optional<FileIdentity> identity_of(int fd);
// The identity of the file `name` in the directory `dir`, links followed as
// LMDB follows them to the file it opens, or none when it cannot be read (a
// dangling link included).
std::optional<FileIdentity> identity_in(const FileHandle& dir, const char* name);

}  // namespace quorix::lmdb

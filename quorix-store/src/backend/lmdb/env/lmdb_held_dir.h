// A store directory held by a descriptor, and its identity (device and
// inode number), so that one directory reached through two paths (a bind
// mount, a renamed directory) is known as one. The directory's identity,
// not that of "data.mdb": compaction replaces that file.
//
// While the descriptor is held, the directory's inode number cannot pass to
// another directory. Where inode numbers are unique, equal identities mean
// one directory; some overlay file systems do not promise that, so
// same_store_as also asks for one "lock.mdb" in both. That file is looked
// at with fstatat and never opened: closing any descriptor of it would drop
// this process's LMDB locks on it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>

#include "io/file_io.h"
#include "model/base/expected.h"

namespace quorix::lmdb {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

class HeldDirectory {
 public:
  // Holds the directory `dir` (an O_PATH descriptor: no permission on the
  // directory is needed beyond reaching it). A failure is the system's text.
  static Expected<HeldDirectory, std::string> open(const std::filesystem::path& dir);

  // Whether `other` is this directory: equal identities and the same
  // "lock.mdb" in both. No "lock.mdb" to compare (in either) is no match.
  bool same_store_as(const HeldDirectory& other) const;

 private:
  HeldDirectory(FileHandle descriptor, FileIdentity identity)
      : descriptor_(std::move(descriptor)), identity_(identity) {}

  FileHandle descriptor_;
  FileIdentity identity_;
};

}  // namespace quorix::lmdb

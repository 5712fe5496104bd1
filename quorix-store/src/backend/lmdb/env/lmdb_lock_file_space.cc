#include "backend/lmdb/env/lmdb_lock_file_space.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace quorix::lmdb {
namespace {

constexpr uint64_t kLockHeaderBytes = 192;
constexpr uint64_t kReaderSlotBytes = 64;
constexpr unsigned kDefaultMaxReaders = 126;

// Whether the blocks of the first `bytes` of `file` are all allocated, so
// there is nothing to ask for: on a full disk some file systems (XFS) refuse
// fallocate even for a range that is wholly allocated already.
bool already_allocated(const FileHandle& file, const struct stat& now, uint64_t bytes) {
  if (static_cast<uint64_t>(now.st_blocks) * 512 < bytes) return false;
  const off_t first_hole = ::lseek(file.fd(), 0, SEEK_HOLE);
  return first_hole >= now.st_size;
}

}  // namespace

std::optional<std::string> space_refusal(int error) {
  if (error != ENOSPC && error != EDQUOT) return std::nullopt;
  return std::generic_category().message(error);
}

uint64_t new_lock_file_bytes(std::optional<unsigned> max_readers) {
  const unsigned readers = std::max(max_readers.value_or(kDefaultMaxReaders), 1u);
  return kLockHeaderBytes + (readers - 1) * kReaderSlotBytes;
}

Expected<void, std::string> allocate_lock_file(const FileHandle& lock_file,
                                               std::optional<unsigned> max_readers) {
  struct stat now;
  if (!lock_file.is_open() || ::fstat(lock_file.fd(), &now) != 0 || !S_ISREG(now.st_mode)) {
    return {};
  }
  const uint64_t bytes = std::max<uint64_t>(now.st_size, new_lock_file_bytes(max_readers));
  if (already_allocated(lock_file, now, bytes)) return {};
  int rc;
  while ((rc = ::fallocate(lock_file.fd(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes))) !=
             0 &&
         errno == EINTR) {
  }
  // Any other failure (no support, a file that cannot grow) leaves the open
  // as it was before this step.
  if (rc != 0) {
    if (auto refused = space_refusal(errno)) return unexpected(std::move(*refused));
  }
  return {};
}

}  // namespace quorix::lmdb

#include "backend/lmdb/maintenance/lmdb_compact_copy.h"

#include <fcntl.h>
#include <lmdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "backend/lmdb/env/lmdb_cursor.h"
#include "backend/lmdb/env/lmdb_error.h"
#include "backend/lmdb/env/lmdb_file_owner.h"
#include "backend/lmdb/env/lmdb_txn.h"
#include "backend/lmdb/layout/lmdb_constants.h"
#include "backend/lmdb/maintenance/lmdb_replaced_file.h"

namespace quorix {
namespace {

constexpr std::string_view kCompactDir = "compact_tmp";
constexpr std::string_view kDataFile = "data.mdb";
constexpr std::string_view kLockFile = "lock.mdb";

std::string errno_text() { return std::generic_category().message(errno); }

// Name of a database -> its number of entries; "" is the main database,
// whose entries are the names.
using EntryCounts = std::map<std::string, uint64_t>;

// An environment that only reads the data file open as `file` and never
// touches "lock.mdb". LMDB opens files by name only; the name under
// /proc/self/fd reaches the very file the descriptor holds, whatever has
// been renamed or linked since.
class FileReader {
 public:
  static Expected<FileReader, int> open(const FileHandle& file) {
    MDB_env* env = nullptr;
    if (const int rc = mdb_env_create(&env)) return unexpected(rc);
    FileReader reader(env);
    const std::string name = lmdb::proc_fd_name(file.fd());
    int rc = mdb_env_set_maxdbs(env, kMaxDbs);
    if (rc == 0) rc = mdb_env_open(env, name.c_str(), MDB_RDONLY | MDB_NOLOCK | MDB_NOSUBDIR, 0600);
    if (rc != 0) return unexpected(rc);
    lmdb::close_data_file_on_exec(env);
    return reader;
  }
  FileReader(FileReader&& other) noexcept : env_(std::exchange(other.env_, nullptr)) {}
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  FileReader& operator=(FileReader&&) = delete;
  ~FileReader() {
    if (env_) mdb_env_close(env_);
  }

  MDB_env* raw() const { return env_; }

 private:
  explicit FileReader(MDB_env* env) : env_(env) {}
  MDB_env* env_;
};

Expected<EntryCounts, int> entry_counts(const FileReader& file) {
  auto txn = lmdb::ReadTxn::begin(file.raw());
  if (!txn) return unexpected(txn.error());
  lmdb::Dbi main{.env = file.raw()};
  if (const int rc = mdb_dbi_open(txn->raw(), nullptr, 0, &main.id)) return unexpected(rc);
  EntryCounts counts;
  MDB_stat stat;
  if (const int rc = txn->stat(main, stat)) return unexpected(rc);
  counts[""] = stat.ms_entries;
  auto cursor = lmdb::Cursor::open(*txn, main);
  if (!cursor) return unexpected(cursor.error());
  lmdb::Entry entry;
  int rc = cursor->first(entry);
  for (; rc == 0; rc = cursor->next(entry)) {
    const std::string name(entry.key);
    lmdb::Dbi db{.env = file.raw()};
    const int open_rc = mdb_dbi_open(txn->raw(), name.c_str(), 0, &db.id);
    if (open_rc == MDB_INCOMPATIBLE) continue;  // a plain key, not a database
    if (open_rc != 0) return unexpected(open_rc);
    if (const int stat_rc = txn->stat(db, stat)) return unexpected(stat_rc);
    counts[name] = stat.ms_entries;
  }
  if (rc != MDB_NOTFOUND) return unexpected(rc);
  return counts;
}

StoreResult<FileReader> open_reader(const FileHandle& data_file) {
  auto reader = FileReader::open(data_file);
  if (!reader) return unexpected(lmdb_error_with_context("compact open", reader.error()));
  return std::move(*reader);
}

StoreResult<EntryCounts> counts_of(const FileReader& file) {
  auto counts = entry_counts(file);
  if (!counts) return unexpected(lmdb_error_with_context("compact verify", counts.error()));
  return std::move(*counts);
}

StoreResult<EntryCounts> counts_in(const FileHandle& data_file) {
  auto reader = open_reader(data_file);
  if (!reader) return unexpected(std::move(reader).error());
  return counts_of(*reader);
}

// The first database whose entry count differs, described; none when all match.
std::optional<std::string> count_mismatch(const EntryCounts& before, const EntryCounts& copy) {
  for (const auto& [name, entries] : before) {
    const auto found = copy.find(name);
    const uint64_t copied = found == copy.end() ? 0 : found->second;
    if (copied != entries) {
      return "database \"" + name + "\" holds " + std::to_string(entries) +
             " entries, its copy " + std::to_string(copied);
    }
  }
  if (copy.size() != before.size()) return std::string("the copy holds other databases");
  return std::nullopt;
}

// Writes the compacted copy of `data_file` to `copy`, synced, and returns
// its size; `counts` receives the entry counts of the file copied.
StoreResult<uint64_t> write_copy(const FileHandle& data_file, const FileHandle& copy,
                                 EntryCounts& counts) {
  auto reader = open_reader(data_file);
  if (!reader) return unexpected(std::move(reader).error());
  auto source_counts = counts_of(*reader);
  if (!source_counts) return unexpected(std::move(source_counts).error());
  counts = std::move(*source_counts);
  if (const int rc = mdb_env_copyfd2(reader->raw(), copy.fd(), MDB_CP_COMPACT)) {
    return unexpected(lmdb_error_with_context("compact copy", rc));
  }
  if (auto synced = sync_file(copy); !synced) {
    return unexpected(io_error_with_context("compact sync", synced.error().text));
  }
  struct stat written;
  if (::fstat(copy.fd(), &written) != 0) {
    return unexpected(io_error_with_context("compact copy", errno_text()));
  }
  return static_cast<uint64_t>(written.st_size);
}

// "compact_tmp" of `store_dir`, made when missing and opened as a directory
// of its own: a link or a file in its place is refused, not followed.
StoreResult<FileHandle> open_copy_directory(const FileHandle& store_dir) {
  if (::mkdirat(store_dir.fd(), kCompactDir.data(), 0700) != 0 && errno != EEXIST) {
    return unexpected(io_error_with_context("create compact dir", errno_text()));
  }
  FileHandle dir(::openat(store_dir.fd(), kCompactDir.data(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.is_open()) return dir;
  if (errno == ELOOP || errno == ENOTDIR) {
    return unexpected(io_error_with_context(
        "create compact dir", "\"" + std::string(kCompactDir) +
                                  "\" is a link or not a directory; compaction leaves it alone, "
                                  "remove it to compact"));
  }
  return unexpected(io_error_with_context("create compact dir", errno_text()));
}

std::string acl_not_kept_text(int error) {
  return "the ACL of " + std::string(kDataFile) + " cannot be kept on the compacted copy: " +
         std::generic_category().message(error);
}

std::string owner_not_given_text(const struct stat& data_file) {
  return std::string(kDataFile) + " belongs to user " + std::to_string(data_file.st_uid) +
         " and group " + std::to_string(data_file.st_gid) + ", which this process (user " +
         std::to_string(::geteuid()) +
         ") may not give to the compacted copy: compact as root, or as the store's owner in "
         "the file's group";
}

// Gives `copy` the access of the data file `old_file`: its owner, group,
// permission bits and ACL. The refusal's text where it cannot.
std::optional<std::string> access_not_given(const FileHandle& old_file, const struct stat& old_stat,
                                            const FileHandle& copy) {
  auto access = lmdb::access_of(old_file);
  if (!access) return std::generic_category().message(access.error());
  // Bits and ACL first, while this process still owns the copy: once it has
  // given the file away, only root may change them.
  if (auto not_given = lmdb::give_mode_and_acl(copy, *access)) {
    return not_given->acl ? acl_not_kept_text(not_given->error) : owner_not_given_text(old_stat);
  }
  if (::fchown(copy.fd(), access->owner, access->group) != 0) return owner_not_given_text(old_stat);
  return std::nullopt;
}

void notify(const std::function<void(CompactStep)>& hook, CompactStep step) {
  if (hook) hook(step);
}

}  // namespace

StoreResult<FileHandle> open_store_directory(const lmdb::Environment& env) {
  const lmdb::HeldDirectory& held = env.directory();
  // The reopen after the close goes through this name.
  if (auto name = held.name(); !name) {
    return unexpected(io_error_with_context("compact open", name.error()));
  }
  // A descriptor that can be synced, unlike the held O_PATH one.
  FileHandle dir(::openat(held.descriptor().fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.is_open()) return unexpected(io_error_with_context("compact open", errno_text()));
  const lmdb::EnvFiles& own = env.files();
  if (!own.data_file || lmdb::identity_in(dir, kDataFile.data()) != own.data_file) {
    return unexpected(io_error_with_context(
        "compact open", "the store's files are no longer in its directory (deleted or replaced)"));
  }
  // Followed, a link reaches the store's own file, but compaction works on
  // names in the directory: the swap would put the copy in place of a
  // linked data.mdb, and the exclusive lock cannot be taken through a link.
  for (const std::string_view name : {kDataFile, kLockFile}) {
    if (lmdb::link_target(dir.fd(), name.data())) {
      return unexpected(io_error_with_context(
          "compact open", std::string(name) + " is a symbolic link; compaction works only on "
                                              "files of the store's own directory"));
    }
  }
  const auto lock_there = lmdb::identity_in(dir, kLockFile.data());
  if (!lock_there) {
    return unexpected(io_error_with_context(
        "compact open", "the store's lock.mdb is no longer in its directory (removed)"));
  }
  // Made anew by another process's open: processes may still be on the
  // one the store opened, which the exclusive lock taken on this one would
  // not keep out. Reopened, the store is on the new one.
  if (own.lock_file && lock_there != own.lock_file) {
    return unexpected(StoreError{StoreErrorKind::ProvenanceError, std::string(kDatabaseInUseText)});
  }
  return dir;
}

StoreResult<FileHandle> lock_store_exclusively(const FileHandle& store_dir) {
  FileHandle lock_file(::openat(store_dir.fd(), kLockFile.data(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!lock_file.is_open()) return unexpected(io_error_with_context("compact lock", errno_text()));
  struct flock byte_zero {};
  byte_zero.l_type = F_WRLCK;
  byte_zero.l_whence = SEEK_SET;
  byte_zero.l_start = 0;
  byte_zero.l_len = 1;
  int rc;
  while ((rc = ::fcntl(lock_file.fd(), F_SETLK, &byte_zero)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    if (errno == EAGAIN || errno == EACCES) {
      return unexpected(
          StoreError{StoreErrorKind::ProvenanceError, std::string(kDatabaseInUseText)});
    }
    return unexpected(io_error_with_context("compact lock", errno_text()));
  }
  const uint32_t no_magic = 0;
  if (::pwrite(lock_file.fd(), &no_magic, sizeof no_magic, 0) != sizeof no_magic) {
    return unexpected(io_error_with_context("compact lock", errno_text()));
  }
  return lock_file;
}

StoreResult<bool> replace_with_compacted_copy(const FileHandle& store_dir,
                                              const std::function<void(CompactStep)>& hook) {
  notify(hook, CompactStep::Locked);
  auto copy_dir = open_copy_directory(store_dir);
  if (!copy_dir) return unexpected(std::move(copy_dir).error());
  // A copy left by a crashed run.
  if (::unlinkat(copy_dir->fd(), kDataFile.data(), 0) != 0 && errno != ENOENT) {
    return unexpected(io_error_with_context("create compact dir", errno_text()));
  }

  // Kept open past the rename: the replaced file is retired through it.
  FileHandle old_file(::openat(store_dir.fd(), kDataFile.data(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  struct stat old_stat;
  if (!old_file.is_open() || ::fstat(old_file.fd(), &old_stat) != 0) {
    return unexpected(io_error_with_context("compact open", errno_text()));
  }
  FileHandle copy(::openat(copy_dir->fd(), kDataFile.data(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!copy.is_open()) return unexpected(io_error_with_context("compact copy", errno_text()));
  // The copy becomes the store's data file: made by whoever compacts (root
  // in a maintenance job, a member of the store's group), it would lock the
  // store's owner out; without the old file's ACL, the users it was shared
  // with, and with one taken from the directory's default ACL, it would let
  // others in. Where it cannot have the old file's access, nothing is written.
  if (auto refused = access_not_given(old_file, old_stat, copy)) {
    (void)::unlinkat(copy_dir->fd(), kDataFile.data(), 0);
    (void)::unlinkat(store_dir.fd(), kCompactDir.data(), AT_REMOVEDIR);
    return unexpected(io_error_with_context("compact copy", *refused));
  }

  EntryCounts before;
  auto new_size = write_copy(old_file, copy, before);
  std::optional<StoreError> failure;
  if (!new_size) {
    failure = new_size.error();
  } else if (auto copied = counts_in(copy); !copied) {
    failure = copied.error();
  } else if (auto mismatch = count_mismatch(before, *copied)) {
    failure = io_error_with_context("compact verify", *mismatch);
  }
  if (failure || *new_size >= static_cast<uint64_t>(old_stat.st_size)) {
    (void)::unlinkat(copy_dir->fd(), kDataFile.data(), 0);
    (void)::unlinkat(store_dir.fd(), kCompactDir.data(), AT_REMOVEDIR);
    if (failure) return unexpected(std::move(*failure));
    return false;
  }
  notify(hook, CompactStep::CopyWritten);

  if (::renameat(copy_dir->fd(), kDataFile.data(), store_dir.fd(), kDataFile.data()) != 0) {
    return unexpected(io_error_with_context("compact rename", errno_text()));
  }
  notify(hook, CompactStep::Swapped);
  // Only a durable rename may retire the old file: were the rename lost in
  // a crash, the old file would be the store's data file again.
  if (::fsync(store_dir.fd()) == 0) (void)retire_replaced_data_file(old_file, copy);
  (void)::unlinkat(store_dir.fd(), kCompactDir.data(), AT_REMOVEDIR);
  return true;
}

}  // namespace quorix

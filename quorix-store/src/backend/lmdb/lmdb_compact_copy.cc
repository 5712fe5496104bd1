/*
 * Compacts an LMDB store in place. A read-only, lock-free environment over data.mdb streams a
 * compacted copy into compact_tmp/data.mdb. Entry counts of the main database and of each named
 * database are taken before copying, then again from the copy. The copy is renamed over the
 * original only when every count matches and the copy is strictly smaller; otherwise the temporary
 * files are removed. lock_store_exclusively is called separately, and replace_with_compacted_copy
 * reports progress through an optional hook as Locked, CopyWritten and Swapped.
 */
#include "backend/lmdb/lmdb_compact_copy.h"

#include <fcntl.h>
#include <lmdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include "backend/lmdb/lmdb_constants.h"
#include "backend/lmdb/lmdb_cursor.h"
#include "backend/lmdb/lmdb_error.h"
#include "backend/lmdb/lmdb_txn.h"

namespace quorix {
namespace {

constexpr std::string_view kCompactDir = "compact_tmp";
constexpr std::string_view kDataFile = "data.mdb";
constexpr std::string_view kLockFile = "lock.mdb";

std::string errno_text() { return std::generic_category().message(errno); }

// Name of a database -> its number of entries; "" is the main database,
// whose entries are the names.
using EntryCounts = std::map<std::string, uint64_t>;

// An environment over the data file of `dir` that only reads it and never
// touches "lock.mdb".
class FileReader {
 public:
  // The reader is built right after mdb_env_create so every later early return closes the
  // environment through its destructor. The database limit must be set before mdb_env_open or
  // named databases cannot be opened.
  static Expected<FileReader, int> open(const std::filesystem::path& dir) {
    MDB_env* env = nullptr;
    if (const int rc = mdb_env_create(&env)) return unexpected(rc);
    FileReader reader(env);
    int rc = mdb_env_set_maxdbs(env, kMaxDbs);
    if (rc == 0) rc = mdb_env_open(env, dir.c_str(), MDB_RDONLY | MDB_NOLOCK, 0600);
    if (rc != 0) return unexpected(rc);
    return reader;
  }
  // Moving nulls the source pointer so exactly one object closes the environment.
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

// Counts the main database under "" and then tries each of its keys as a named database. Example:
// a main database with keys "claims" and "meta", where only "claims" is a database, yields {"":2,
// "claims":n}.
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
  // The walk ends normally with MDB_NOTFOUND; any other code from first or next is a read failure.
  if (rc != MDB_NOTFOUND) return unexpected(rc);
  return counts;
}

StoreResult<FileReader> open_reader(const std::filesystem::path& dir) {
  auto file = FileReader::open(dir);
  if (!file) return unexpected(lmdb_error_with_context("compact open", file.error()));
  return std::move(*file);
}

StoreResult<EntryCounts> counts_of(const FileReader& file) {
  auto counts = entry_counts(file);
  if (!counts) return unexpected(lmdb_error_with_context("compact verify", counts.error()));
  return std::move(*counts);
}

StoreResult<EntryCounts> counts_in(const std::filesystem::path& dir) {
  auto file = open_reader(dir);
  if (!file) return unexpected(std::move(file).error());
  return counts_of(*file);
}

// The first database whose entry count differs, described; none when all match.
std::optional<std::string> count_mismatch(const EntryCounts& before, const EntryCounts& copy) {
  for (const auto& [name, entries] : before) {
    const auto found = copy.find(name);
    // A database absent from the copy counts as zero entries, so {"claims":10} against
    // {"claims":9} reports that "claims" holds 10 entries and its copy 9.
    const uint64_t copied = found == copy.end() ? 0 : found->second;
    if (copied != entries) {
      return "database \"" + name + "\" holds " + std::to_string(entries) +
             " entries, its copy " + std::to_string(copied);
    }
  }
  // This is reached only when every original count matched, so a size difference means the copy
  // holds names the original lacks.
  if (copy.size() != before.size()) return std::string("the copy holds other databases");
  return std::nullopt;
}

// Writes the compacted copy of `store_dir`'s data file to `copy_path`,
// synced, and returns its size; `counts` receives the entry counts of the
// data file copied.
StoreResult<uint64_t> write_copy(const std::filesystem::path& store_dir,
                                 const std::filesystem::path& copy_path, EntryCounts& counts) {
  auto file = open_reader(store_dir);
  if (!file) return unexpected(std::move(file).error());
  auto source_counts = counts_of(*file);
  if (!source_counts) return unexpected(std::move(source_counts).error());
  counts = std::move(*source_counts);
  // O_EXCL makes this fail if a copy file already exists, which is why the caller removes any
  // leftover first.
  FileHandle out(::open(copy_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out.is_open()) return unexpected(io_error_with_context("compact copy", errno_text()));
  if (const int rc = mdb_env_copyfd2(file->raw(), out.fd(), MDB_CP_COMPACT)) {
    return unexpected(lmdb_error_with_context("compact copy", rc));
  }
  // The copy is flushed to disk before its size is read and before it can be renamed over the
  // original.
  if (auto synced = sync_file(out); !synced) {
    return unexpected(io_error_with_context("compact sync", synced.error().text));
  }
  struct stat written;
  if (::fstat(out.fd(), &written) != 0) {
    return unexpected(io_error_with_context("compact copy", errno_text()));
  }
  return static_cast<uint64_t>(written.st_size);
}

void notify(const std::function<void(CompactStep)>& hook, CompactStep step) {
  if (hook) hook(step);
}

}  // namespace

// Takes a non-blocking write lock on byte zero of lock.mdb and retries only on EINTR. EAGAIN or
// EACCES means another process holds a conflicting lock and is reported as the database-in-use
// error. The lock file must already exist because O_CREAT is not passed.
StoreResult<FileHandle> lock_store_exclusively(const std::filesystem::path& store_dir) {
  const std::filesystem::path lock_path = store_dir / kLockFile;
  FileHandle lock_file(::open(lock_path.c_str(), O_RDWR | O_CLOEXEC));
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
      return unexpected(StoreError{StoreErrorKind::ProvenanceError, std::string(kDatabaseInUseText)});
    }
    return unexpected(io_error_with_context("compact lock", errno_text()));
  }
  // While the lock is held, the first four bytes of the lock file are overwritten with zero.
  const uint32_t no_magic = 0;
  if (::pwrite(lock_file.fd(), &no_magic, sizeof no_magic, 0) != sizeof no_magic) {
    return unexpected(io_error_with_context("compact lock", errno_text()));
  }
  // Returning the handle keeps its descriptor, and with it the lock, open for the caller.
  return lock_file;
}

StoreResult<bool> replace_with_compacted_copy(const std::filesystem::path& store_dir,
                                              const std::function<void(CompactStep)>& hook) {
  // Locked is sent before any file work; this function takes no lock itself.
  notify(hook, CompactStep::Locked);
  const std::filesystem::path data_path = store_dir / kDataFile;
  const std::filesystem::path copy_dir = store_dir / kCompactDir;
  const std::filesystem::path copy_path = copy_dir / kDataFile;
  std::error_code ec;
  std::filesystem::create_directories(copy_dir, ec);
  if (ec) return unexpected(io_error_with_context("create compact dir", ec.message()));
  // Removing a missing file is not an error, so ec is set only on a real failure.
  std::filesystem::remove(copy_path, ec);  // left by a crashed run
  if (ec) return unexpected(io_error_with_context("create compact dir", ec.message()));

  const uint64_t old_size = std::filesystem::file_size(data_path, ec);
  if (ec) return unexpected(io_error_with_context("compact open", ec.message()));
  EntryCounts before;
  auto new_size = write_copy(store_dir, copy_path, before);
  std::optional<StoreError> failure;
  if (!new_size) {
    failure = new_size.error();
  } else if (auto copied = counts_in(copy_dir); !copied) {
    failure = copied.error();
  } else if (auto mismatch = count_mismatch(before, *copied)) {
    failure = io_error_with_context("compact verify", *mismatch);
  }
  // Because failure is tested first, *new_size is only read when the copy succeeded. A copy that
  // is not smaller, e.g. 8 MiB against an 8 MiB original, returns false and leaves data.mdb
  // untouched; errors from this cleanup are ignored.
  if (failure || *new_size >= old_size) {
    std::filesystem::remove(copy_path, ec);
    std::filesystem::remove(copy_dir, ec);
    if (failure) return unexpected(std::move(*failure));
    return false;
  }
  notify(hook, CompactStep::CopyWritten);

  // The rename replaces the existing data file with the copy, and the directory is then synced so
  // the new entry persists.
  std::filesystem::rename(copy_path, data_path, ec);
  if (ec) return unexpected(io_error_with_context("compact rename", ec.message()));
  notify(hook, CompactStep::Swapped);
  sync_directory(store_dir);
  // Removing a directory succeeds only when it is empty, which holds here because the reader
  // opened the copy without creating lock.mdb.
  std::filesystem::remove(copy_dir, ec);
  return true;
}

}  // namespace quorix

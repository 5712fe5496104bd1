/*
 * Zeros the first two pages of a replaced LMDB data file, after fstat shows it is a regular file
 * with no links left that is not the replacement itself; any failed check, unreadable meta page or
 * short write returns false.
 */
#include "backend/lmdb/maintenance/lmdb_replaced_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "backend/lmdb/env/lmdb_meta_page.h"

namespace quorix {

bool retire_replaced_data_file(const FileHandle& replaced, const FileHandle& replacement) {
  struct stat old_file, new_file;
  if (::fstat(replaced.fd(), &old_file) != 0 || ::fstat(replacement.fd(), &new_file) != 0) {
    return false;
  }
  const bool same_file = old_file.st_dev == new_file.st_dev && old_file.st_ino == new_file.st_ino;
  // A file still named elsewhere (a hard link) is some other name's data.
  if (same_file || !S_ISREG(old_file.st_mode) || old_file.st_nlink != 0) return false;
  const std::optional<MetaPage> meta = read_meta_page(replaced, 0);
  if (!meta) return false;
  // Two pages from offset 0 cover both meta pages; with a page_size of 4096, 8192 zero bytes are
  // written.
  const std::vector<char> zeros(2 * static_cast<size_t>(meta->page_size), '\0');
  return ::pwrite(replaced.fd(), zeros.data(), zeros.size(), 0) ==
         static_cast<ssize_t>(zeros.size());
}

}  // namespace quorix

#include "backend/lmdb/env/lmdb_file_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "backend/lmdb/env/lmdb_meta_page.h"
#include "io/file_io.h"

namespace quorix {
namespace {

// Branch and leaf pages (lmdb_meta_page.h has the page header) list the
// offsets of their nodes (u16) after the header. A node is two u16 halves
// of its data size (of a branch: with the flags, the child page number),
// its flags, its key size, then the key and the data.
constexpr uint16_t kBranchPage = 0x01;
constexpr uint16_t kLeafPage = 0x02;
constexpr uint16_t kBigDataNode = 0x01;  // the data is on overflow pages
constexpr size_t kNodeHeader = 8;
constexpr uint64_t kNoPage = ~uint64_t{0};

// Walks the free list's tree through reads, never through a map, and
// collects its page numbers from `first_missing` on. None when a page of
// the tree itself is missing or does not read as one.
std::optional<std::unordered_set<uint64_t>> free_pages_from(const FileHandle& file,
                                                            const MetaPage& meta,
                                                            uint64_t file_pages,
                                                            uint64_t first_missing) {
  std::unordered_set<uint64_t> free;
  std::vector<uint64_t> pending;
  if (meta.free_root != kNoPage) pending.push_back(meta.free_root);
  for (uint64_t visited = 0; !pending.empty(); ++visited) {
    const uint64_t page_number = pending.back();
    pending.pop_back();
    if (page_number >= file_pages || visited > file_pages) return std::nullopt;
    const auto page = read_file_bytes(file, page_number * meta.page_size, meta.page_size);
    if (!page) return std::nullopt;
    const uint16_t flags = read_at<uint16_t>(*page, kPageFlagsAt);
    const uint16_t lower = read_at<uint16_t>(*page, kPageLowerAt);
    if ((flags & (kBranchPage | kLeafPage)) == 0 || lower < kPageHeader || lower > page->size()) {
      return std::nullopt;
    }
    for (size_t slot = kPageHeader; slot + 2 <= lower; slot += 2) {
      const size_t node = read_at<uint16_t>(*page, slot);
      if (node + kNodeHeader > page->size()) return std::nullopt;
      const uint64_t lo = read_at<uint16_t>(*page, node);
      const uint64_t hi = read_at<uint16_t>(*page, node + 2);
      const uint64_t node_flags = read_at<uint16_t>(*page, node + 4);
      const size_t key_size = read_at<uint16_t>(*page, node + 6);
      if (flags & kBranchPage) {
        pending.push_back(lo | hi << 16 | node_flags << 32);
        continue;
      }
      // A leaf's data: a count, then that many free page numbers.
      const size_t data_size = lo | hi << 16;
      const size_t data_at = node + kNodeHeader + key_size;
      std::optional<std::vector<char>> ids;
      if (node_flags & kBigDataNode) {
        const uint64_t overflow = read_at<uint64_t>(*page, data_at);
        const uint64_t pages = (kPageHeader + data_size + meta.page_size - 1) / meta.page_size;
        if (overflow >= file_pages || pages > file_pages - overflow) return std::nullopt;
        ids = read_file_bytes(file, overflow * meta.page_size + kPageHeader, data_size);
      } else if (data_at + data_size <= page->size()) {
        ids = std::vector<char>(page->begin() + data_at, page->begin() + data_at + data_size);
      }
      if (!ids) return std::nullopt;
      const uint64_t count = read_at<uint64_t>(*ids, 0);
      if (ids->size() < 8 || count > ids->size() / 8 - 1) return std::nullopt;
      for (uint64_t i = 1; i <= count; ++i) {
        const uint64_t id = read_at<uint64_t>(*ids, i * 8);
        if (id >= first_missing && id <= meta.last_page) free.insert(id);
      }
    }
  }
  return free;
}

}  // namespace

StoreResult<void> check_data_file_length(const FileHandle& store_dir) {
  FileHandle file(::openat(store_dir.fd(), "data.mdb", O_RDONLY | O_CLOEXEC));
  if (!file.is_open()) {
    // Only a file that is not there is LMDB's to make. One that is there but
    // cannot be read here (out of descriptors, no permission) is unchecked,
    // and mapping it unchecked is what this check exists to prevent.
    if (errno == ENOENT) return {};
    return unexpected(io_error_with_context("check data file",
                                            "data.mdb: " + std::generic_category().message(errno)));
  }
  const off_t size = ::lseek(file.fd(), 0, SEEK_END);
  if (size <= 0) return {};
  const auto first = read_meta_page(file, 0);
  if (!first) return {};
  const auto second = read_meta_page(file, first->page_size);
  if (!second) return {};
  // LMDB works from the meta page with the larger transaction id.
  const MetaPage& current = second->txn_id > first->txn_id ? *second : *first;
  const uint64_t file_pages = static_cast<uint64_t>(size) / current.page_size;
  if (current.last_page < file_pages) return {};

  const auto free = free_pages_from(file, current, file_pages, file_pages);
  if (free && free->size() == current.last_page + 1 - file_pages) return {};
  return unexpected(io_error_with_context(
      "check data file",
      "data.mdb is truncated: it holds " + std::to_string(size) + " bytes, its meta page counts " +
          std::to_string(current.last_page + 1) + " pages of " +
          std::to_string(current.page_size) + " bytes and not all pages past the end are free"));
}

}  // namespace quorix

#include "backend/lmdb/env/lmdb_meta_page.h"

#include <unistd.h>

namespace quorix {
namespace {

constexpr uint16_t kMetaPageFlag = 0x08;

// The meta record after the page header: magic, version, address, map size,
// the free list's database record (its first field holds the page size, its
// root is at 80), the main database's record, the last page number and the
// transaction id.
constexpr size_t kMagicAt = 16;
constexpr size_t kPageSizeAt = 40;
constexpr size_t kFreeRootAt = 80;
constexpr size_t kLastPageAt = 136;
constexpr size_t kTxnIdAt = 144;
constexpr size_t kMetaBytes = 152;
constexpr uint32_t kMagic = 0xBEEFC0DE;

bool sane_page_size(uint32_t size) { return size >= 512 && size <= 65536 && (size & (size - 1)) == 0; }

}  // namespace

std::optional<std::vector<char>> read_file_bytes(const FileHandle& file, uint64_t offset, size_t size) {
  std::vector<char> bytes(size);
  if (::pread(file.fd(), bytes.data(), size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size)) {
    return std::nullopt;
  }
  return bytes;
}

std::optional<MetaPage> read_meta_page(const FileHandle& file, uint64_t offset) {
  const auto bytes = read_file_bytes(file, offset, kMetaBytes);
  if (!bytes || (read_at<uint16_t>(*bytes, kPageFlagsAt) & kMetaPageFlag) == 0 ||
      read_at<uint32_t>(*bytes, kMagicAt) != kMagic) {
    return std::nullopt;
  }
  const MetaPage meta{read_at<uint32_t>(*bytes, kPageSizeAt), read_at<uint64_t>(*bytes, kFreeRootAt),
                      read_at<uint64_t>(*bytes, kLastPageAt), read_at<uint64_t>(*bytes, kTxnIdAt)};
  if (!sane_page_size(meta.page_size)) return std::nullopt;
  return meta;
}

}  // namespace quorix

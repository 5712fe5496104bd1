// Reading LMDB's data file below LMDB: its page layout on a 64-bit host, in
// host byte order (the data format of every 0.9 release), and the meta
// pages at its head. Used where LMDB itself must not map the file (the
// length check before an open) or cannot (a replaced file nothing names).
//
// A page starts with a 16-byte header: its number, 2 bytes of padding, its
// flags, then the lower and upper bounds of its free space. Pages 0 and 1
// are meta pages; LMDB works from the one with the larger transaction id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "io/file_io.h"

namespace quorix {

static_assert(sizeof(void*) == 8, "the layout below is the 64-bit one");
inline constexpr size_t kPageHeader = 16;
inline constexpr size_t kPageFlagsAt = 10;
inline constexpr size_t kPageLowerAt = 12;

// The `T` at byte `at` of `bytes`, or 0 when it runs past their end.
template <typename T>
T read_at(const std::vector<char>& bytes, size_t at) {
  T value{};
  if (at + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// `size` bytes of `file` from `offset`; none when fewer can be read.
std::optional<std::vector<char>> read_file_bytes(const FileHandle& file, uint64_t offset, size_t size);

struct MetaPage {
  uint32_t page_size;
  uint64_t free_root;  // root page of the free list, ~0 when it is empty
  uint64_t last_page;  // number of the last page in use
  uint64_t txn_id;
};

// The meta page at `offset` of `file`; none when it cannot be read, is not
// marked a meta page, lacks LMDB's magic number or names no sane page size.
std::optional<MetaPage> read_meta_page(const FileHandle& file, uint64_t offset);

}  // namespace quorix

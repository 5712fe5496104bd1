/*
 * Bump allocator for KeyArena: join and copy both take their bytes from allocate. allocate fills
 * the kept blocks in order and starts a new block at twice the last, capped at kMaxBlockBytes.
 * clear rewinds to the first block and frees only the oversized allocations, so views taken before
 * clear() must not be read after it.
 */
#include "backend/lmdb/layout/lmdb_key_arena.h"

#include <algorithm>
#include <cstring>

namespace quorix {

char* KeyArena::allocate(size_t n) {
  // Requests over kMaxBlockBytes / 4 (256 KiB) get an allocation of their own, which clear frees.
  if (n > kMaxBlockBytes / 4) {
    oversized_.push_back(std::make_unique_for_overwrite<char[]>(n));
    return oversized_.back().get();
  }
  // After clear this walks the kept blocks again from the first, skipping any too small for n.
  while (current_ < blocks_.size() && used_ + n > blocks_[current_].size) {
    ++current_;
    used_ = 0;
  }
  if (current_ == blocks_.size()) {
    const size_t grown =
        blocks_.empty() ? kFirstBlockBytes : std::min(blocks_.back().size * 2, kMaxBlockBytes);
    // New blocks go 4, 8, 16 KiB and so on; a request larger than the grown size gets a block of
    // exactly n bytes.
    const size_t size = std::max(grown, n);
    blocks_.push_back({std::make_unique_for_overwrite<char[]>(size), size});
  }
  used_ += n;
  return blocks_[current_].bytes.get() + used_ - n;
}

std::string_view KeyArena::join(std::initializer_list<std::string_view> parts, char separator) {
  // One separator between each pair of parts: {"a", "bc"} needs 1 + 3 = 4 bytes.
  size_t size = parts.size() - 1;
  for (std::string_view part : parts) size += part.size();
  char* out = allocate(size);
  char* at = out;
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) *at++ = separator;
    first = false;
    // An empty part is skipped, so memcpy never gets its data pointer.
    if (!part.empty()) std::memcpy(at, part.data(), part.size());
    at += part.size();
  }
  return {out, size};
}

std::string_view KeyArena::copy(std::string_view bytes) {
  char* out = allocate(bytes.size());
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  return {out, bytes.size()};
}

void KeyArena::clear() {
  current_ = 0;
  used_ = 0;
  oversized_.clear();
}

}  // namespace quorix

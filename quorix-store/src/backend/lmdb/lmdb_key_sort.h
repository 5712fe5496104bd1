// Sorting a chunk's entries into key order before they are applied, fast:
// entries carry the first 8 bytes of their key as a big-endian integer
// (key_prefix), a radix sort orders them by that integer, and only runs of
// equal prefixes are then sorted by comparing keys. Byte positions that
// all entries share (such as an "ent:" every id starts with) cost nothing.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace quorix {

// The first 8 bytes of `key`, big-endian, zero-padded: a < b implies
// key_prefix(a) <= key_prefix(b).
inline uint64_t key_prefix(std::string_view key) {
  uint64_t prefix = 0;
  for (size_t i = 0; i < 8; ++i) {
    prefix = (prefix << 8) | (i < key.size() ? static_cast<uint8_t>(key[i]) : 0);
  }
  return prefix;
}

// Sorts `entries` as std::sort(entries, less) would. Entry is a trivially
// copyable record with a `prefix` member (key_prefix of its key); `less`
// must be a strict total order that sorts by key first. `scratch` is a
// buffer kept between calls.
template <typename Entry, typename Less>
void sort_by_key(std::vector<Entry>& entries, std::vector<Entry>& scratch, Less less) {
  const size_t n = entries.size();
  if (n < 256) {
    std::sort(entries.begin(), entries.end(), less);
    return;
  }
  scratch.resize(n);
  for (unsigned shift = 0; shift < 64; shift += 8) {  // least significant byte first
    std::array<size_t, 256> counts{};
    for (const Entry& entry : entries) ++counts[(entry.prefix >> shift) & 0xff];
    if (*std::max_element(counts.begin(), counts.end()) == n) continue;
    size_t start = 0;
    for (size_t& count : counts) start += std::exchange(count, start);
    for (const Entry& entry : entries) scratch[counts[(entry.prefix >> shift) & 0xff]++] = entry;
    entries.swap(scratch);
  }
  for (size_t begin = 0, end; begin < n; begin = end) {
    for (end = begin + 1; end < n && entries[end].prefix == entries[begin].prefix;) ++end;
    const auto first = entries.begin() + static_cast<ptrdiff_t>(begin);
    const auto last = entries.begin() + static_cast<ptrdiff_t>(end);
    if (!std::is_sorted(first, last, less)) std::sort(first, last, less);
  }
}

}  // namespace quorix

// Sorting a chunk's entries into key order before they are applied, fast:
// a stable MSD radix sort on the key bytes. Entries with equal keys keep
// their input order, so entries made in claim order come out ordered by
// (key, claim). The entries carry the next 8 bytes of their key, read once
// per 8 bytes, so that splitting by a byte reads no key memory, and a byte
// all keys share costs a count and no move, and bytes that every key of a
// range shares are skipped in one pass before the counting starts: ids that
// all begin alike ("wn:claim:", "ent:") are not compared byte by byte per
// pair as a comparison sort would. Input already in order and small ranges are left
// to a check and an insertion sort.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace quorix {
namespace key_sort_detail {

inline constexpr size_t kInsertionSortMax = 24;
// Levels of 8 key bytes below which ranges are merge-sorted instead, which
// bounds the stack a crafted set of keys (each a prefix of the next) takes.
inline constexpr size_t kMaxRadixLevels = 8;

// Every key in [first, last) shares its first `depth` bytes.
template <typename Entry, typename KeyOf>
void insertion_sort(Entry* first, Entry* last, size_t depth, KeyOf key_of) {
  auto tail = [&](const Entry& entry) { return key_of(entry).substr(depth); };
  for (Entry* next = first + 1; next < last; ++next) {
    if (!(tail(*next) < tail(next[-1]))) continue;
    const Entry moving = *next;
    Entry* hole = next;
    do {
      *hole = hole[-1];
      --hole;
    } while (hole > first && tail(moving) < tail(hole[-1]));
    *hole = moving;
  }
}

// The 8 bytes of `key` from `depth` on, big-endian, zero-padded.
inline uint64_t bytes_at(std::string_view key, size_t depth) {
  const size_t present = key.size() > depth ? std::min<size_t>(8, key.size() - depth) : 0;
  uint64_t value = 0;
  if (present == 8) {
    std::memcpy(&value, key.data() + depth, 8);
    return std::endian::native == std::endian::little ? __builtin_bswap64(value) : value;
  }
  unsigned char bytes[8] = {};
  if (present > 0) std::memcpy(bytes, key.data() + depth, present);
  for (unsigned char byte : bytes) value = (value << 8) | byte;
  return value;
}

// How many bytes from `depth` on every key in [first, last) shares with the
// first; each key's bytes are read once, up to where it differs.
template <typename Entry, typename KeyOf>
size_t shared_bytes(const Entry* first, const Entry* last, size_t depth, KeyOf key_of) {
  const std::string_view head = key_of(*first);
  size_t shared = head.size() - std::min(depth, head.size());
  for (const Entry* entry = first + 1; entry < last && shared > 0; ++entry) {
    const std::string_view key = key_of(*entry);
    if (key.size() <= depth) return 0;
    const char* from = head.data() + depth;
    const size_t n = std::min(shared, key.size() - depth);
    shared = static_cast<size_t>(std::mismatch(from, from + n, key.data() + depth).first - from);
  }
  return shared;
}

template <typename Entry, typename KeyOf>
void radix_sort(Entry* first, Entry* last, Entry* buffer, size_t depth, size_t level,
                KeyOf key_of);

// Sorts [first, last) by byte `index` of the entries' prefixes (the key
// bytes from `depth` on) and the ones after it; bytes before it are equal.
// Reads no key bytes until the prefixes run out, so buckets split without
// touching the keys' memory.
template <typename Entry, typename KeyOf>
void prefix_byte_sort(Entry* first, Entry* last, Entry* buffer, size_t depth, unsigned index,
                      size_t level, KeyOf key_of) {
  const size_t n = static_cast<size_t>(last - first);
  if (n <= kInsertionSortMax) {
    insertion_sort(first, last, depth + index, key_of);
    return;
  }
  // Bucket 0: the key ended before this byte; else 1 + the byte.
  const unsigned shift = 56 - 8 * index;
  const auto bucket = [&](const Entry& entry) -> size_t {
    return key_of(entry).size() > depth + index ? 1 + ((entry.prefix >> shift) & 0xff) : 0;
  };
  std::array<uint32_t, 257> starts{};
  for (const Entry* entry = first; entry < last; ++entry) ++starts[bucket(*entry)];
  if (starts[0] == n) return;  // every key ended: all equal
  if (starts[bucket(*first)] == n) {  // a byte all keys share: nothing moves
    if (index < 7) {
      prefix_byte_sort(first, last, buffer, depth, index + 1, level, key_of);
    } else {
      radix_sort(first, last, buffer, depth + 8, level + 1, key_of);
    }
    return;
  }
  uint32_t start = 0;
  for (uint32_t& count : starts) {
    const uint32_t size = count;
    count = start;
    start += size;
  }
  std::array<uint32_t, 257> ends = starts;
  for (const Entry* entry = first; entry < last; ++entry) buffer[ends[bucket(*entry)]++] = *entry;
  std::copy(buffer, buffer + n, first);
  // Bucket 0 holds keys that ended: equal, already in input order.
  for (size_t b = 1; b < starts.size(); ++b) {
    if (ends[b] - starts[b] < 2) continue;
    Entry* begin = first + starts[b];
    Entry* end = first + ends[b];
    if (index < 7) {
      prefix_byte_sort(begin, end, buffer + starts[b], depth, index + 1, level, key_of);
    } else {
      radix_sort(begin, end, buffer + starts[b], depth + 8, level + 1, key_of);
    }
  }
}

// Sorts [first, last), whose keys share their first `depth` bytes, using
// `buffer` (as long as the range): loads the next 8 key bytes into the
// entries' `prefix` and sorts by them byte by byte, 8 bytes a level.
template <typename Entry, typename KeyOf>
void radix_sort(Entry* first, Entry* last, Entry* buffer, size_t depth, size_t level,
                KeyOf key_of) {
  if (static_cast<size_t>(last - first) <= kInsertionSortMax) {
    insertion_sort(first, last, depth, key_of);
    return;
  }
  if (level == kMaxRadixLevels) {
    std::stable_sort(first, last, [&](const Entry& a, const Entry& b) {
      return key_of(a).substr(depth) < key_of(b).substr(depth);
    });
    return;
  }
  // Real ids share their first bytes ("wn:synset:n:0"): start where the
  // keys differ instead of counting the shared bytes one pass at a time.
  depth += shared_bytes(first, last, depth, key_of);
  for (Entry* entry = first; entry < last; ++entry) entry->prefix = bytes_at(key_of(*entry), depth);
  prefix_byte_sort(first, last, buffer, depth, 0, level, key_of);
}

}  // namespace key_sort_detail

// Sorts `entries` by key_of(entry), a std::string_view, as std::stable_sort
// would, for fewer than 2^32 entries. Entry is trivially copyable with a
// uint64_t member `prefix` that the sort uses as it likes; `scratch` is a
// buffer kept between calls.
template <typename Entry, typename KeyOf>
void sort_by_key(std::vector<Entry>& entries, std::vector<Entry>& scratch, KeyOf key_of) {
  const auto in_order = [&](const Entry& a, const Entry& b) { return key_of(a) < key_of(b); };
  if (std::is_sorted(entries.begin(), entries.end(), in_order)) return;
  scratch.resize(entries.size());
  key_sort_detail::radix_sort(entries.data(), entries.data() + entries.size(), scratch.data(), 0, 0,
                              key_of);
}

}  // namespace quorix

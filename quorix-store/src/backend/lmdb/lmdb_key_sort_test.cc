/*
 * Checks that sort_by_key gives exactly std::sort's order, key and tiebreak field alike, for sizes
 * below and above its 256-entry cutoff.
 */
#include "backend/lmdb/lmdb_key_sort.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace quorix {
namespace {

// key views strings in the test's keys vector, which must outlive the entries.
struct Entry {
  uint64_t prefix;
  std::string_view key;
  uint32_t order;
};

bool less(const Entry& a, const Entry& b) { return std::tie(a.key, a.order) < std::tie(b.key, b.order); }

TEST(KeySortTest, SortsLikeStdSort) {
  // Keys that share long prefixes, repeat, end early or hold zero bytes,
  // in runs long enough for the radix passes.
  std::mt19937 random(3);
  std::vector<std::string> keys;
  for (int i = 0; i < 3000; ++i) {
    std::string key = random() % 2 ? "ent:" : "e";
    const int digits = static_cast<int>(random() % 7);
    for (int d = 0; d < digits; ++d) key += static_cast<char>('0' + random() % 3);
    // A trailing zero byte leaves the prefix unchanged: "e" and "e\0" both give 'e' followed by
    // seven zero bytes, so only the run sort by less can order them.
    if (random() % 10 == 0) key += '\0';
    if (random() % 10 == 0) key += "\xFF";
    keys.push_back(key);
  }
  // Sizes 0, 5 and 255 take the std::sort path; 3000 takes the radix passes and the per-prefix run
  // sorts.
  for (size_t size : {0u, 5u, 255u, 3000u}) {
    std::vector<Entry> entries;
    for (uint32_t i = 0; i < size; ++i) entries.push_back({key_prefix(keys[i]), keys[i], i % 50});
    std::vector<Entry> expected = entries;
    std::sort(expected.begin(), expected.end(), less);
    std::vector<Entry> scratch;
    sort_by_key(entries, scratch, less);
    ASSERT_EQ(entries.size(), expected.size());
    for (size_t i = 0; i < size; ++i) {
      EXPECT_EQ(entries[i].key, expected[i].key) << i;
      EXPECT_EQ(entries[i].order, expected[i].order) << i;
    }
  }
}

}  // namespace
}  // namespace quorix

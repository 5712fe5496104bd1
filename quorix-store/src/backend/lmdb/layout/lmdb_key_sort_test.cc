#include "backend/lmdb/layout/lmdb_key_sort.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quorix {
namespace {

struct Entry {
  uint64_t prefix;
  std::string_view key;
  uint32_t order;
};

std::string_view key_of(const Entry& entry) { return entry.key; }

void expect_stable_sort(const std::vector<std::string>& keys) {
  std::vector<Entry> entries;
  for (uint32_t i = 0; i < keys.size(); ++i) entries.push_back({0, keys[i], i});
  std::vector<Entry> expected = entries;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::vector<Entry> scratch;
  sort_by_key(entries, scratch, key_of);
  ASSERT_EQ(entries.size(), expected.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    ASSERT_EQ(entries[i].key, expected[i].key) << i;
    ASSERT_EQ(entries[i].order, expected[i].order) << i;
  }
}

TEST(KeySortTest, SortsLikeStableSort) {
  // Keys that share long prefixes, repeat, end early, are empty or hold
  // zero and 0xFF bytes, in runs long enough for the radix passes.
  std::mt19937 random(3);
  std::vector<std::string> keys;
  for (int i = 0; i < 3000; ++i) {
    std::string key = random() % 2 ? "wn:claim:" : "w";
    const int digits = static_cast<int>(random() % 7);
    for (int d = 0; d < digits; ++d) key += static_cast<char>('0' + random() % 3);
    if (random() % 10 == 0) key += '\0';
    if (random() % 10 == 0) key += "\xFF";
    if (random() % 50 == 0) key.clear();
    keys.push_back(key);
  }
  for (size_t size : {0u, 5u, 255u, 3000u}) {
    expect_stable_sort({keys.begin(), keys.begin() + static_cast<ptrdiff_t>(size)});
  }
  // Every key shares a long head, or ends inside it, or is exactly it.
  const std::string head = "wn:synset:n:000017";
  for (std::string& key : keys) {
    key = random() % 20 == 0 ? head.substr(0, random() % head.size()) : head + key;
  }
  expect_stable_sort(keys);
}

TEST(KeySortTest, SortsKeysThatArePrefixesOfOneAnother) {
  // Each key splits off at a new byte: deeper than the radix levels go.
  std::vector<std::string> keys;
  for (int length = 300; length > 0; --length) {
    keys.push_back(std::string(static_cast<size_t>(length), 'k'));
    keys.push_back(std::string(static_cast<size_t>(length), 'k') + "\x01");
  }
  expect_stable_sort(keys);
}

TEST(KeySortTest, KeepsInputOrderOfEqualKeysAndSortedInput) {
  std::vector<std::string> keys(500, "wordnet");
  expect_stable_sort(keys);
  for (int i = 0; i < 500; ++i) keys[static_cast<size_t>(i)] += std::to_string(1000 + i);
  expect_stable_sort(keys);
}

}  // namespace
}  // namespace quorix

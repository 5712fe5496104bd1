// The two open-addressed tables the claim log indexes with: every key comes
// back with its value through many growths and probe collisions, repeats
// are refused or replaced, and iteration visits each entry once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "claim_log/number_set.h"
#include "claim_log/text_table.h"

namespace quorix {
namespace {

TEST(TextTable, FindsEveryKeyThroughGrowthAndReplacesOnAssign) {
  std::vector<std::string> keys;
  for (int i = 0; i < 3000; ++i) keys.push_back("key:" + std::to_string(i));
  const auto key_of = [&](uint64_t value) -> std::string_view { return keys[value]; };

  TextTable table;
  EXPECT_EQ(table.find("key:0", key_of), nullptr);
  for (uint64_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(table.find_or_insert(keys[i], i, key_of), std::make_pair(i, true));
  }
  EXPECT_EQ(table.find_or_insert(keys[7], 99, key_of), std::make_pair(uint64_t{7}, false));
  EXPECT_EQ(table.size(), keys.size());
  for (uint64_t i = 0; i < keys.size(); ++i) {
    const uint64_t* value = table.find(keys[i], key_of);
    ASSERT_NE(value, nullptr) << keys[i];
    EXPECT_EQ(*value, i);
  }
  EXPECT_EQ(table.find("key:3000", key_of), nullptr);
  EXPECT_EQ(table.find("", key_of), nullptr);

  // A second value whose key has the same bytes replaces the first one.
  keys.push_back("key:6");
  table.assign(keys.back(), keys.size() - 1, key_of);
  EXPECT_EQ(table.size(), keys.size() - 1);
  EXPECT_EQ(*table.find("key:6", key_of), keys.size() - 1);
  std::vector<uint64_t> visited;
  table.for_each_value([&](uint64_t value) { visited.push_back(value); });
  std::sort(visited.begin(), visited.end());
  ASSERT_EQ(visited.size(), keys.size() - 1);
  EXPECT_EQ(visited[6], 7u);
  EXPECT_EQ(visited.back(), keys.size() - 1);
}

TEST(NumberSet, HoldsEachNumberOnceThroughGrowth) {
  NumberSet set;
  EXPECT_FALSE(set.contains(0));
  for (uint32_t round = 0; round < 2; ++round) {
    for (uint32_t number = 0; number < 1000; number += 1 + round) {
      EXPECT_EQ(set.insert(number * 7919u), round == 0) << number;
    }
    // Making room moves every number held so far into a larger table.
    set.reserve(3000);
  }
  EXPECT_EQ(set.size(), 1000u);
  EXPECT_TRUE(set.contains(999u * 7919u));
  EXPECT_FALSE(set.contains(1));
  std::vector<uint32_t> visited;
  set.for_each([&](uint32_t number) { visited.push_back(number); });
  std::sort(visited.begin(), visited.end());
  ASSERT_EQ(visited.size(), 1000u);
  for (uint32_t i = 0; i < 1000; ++i) EXPECT_EQ(visited[i], i * 7919u);
}

}  // namespace
}  // namespace quorix

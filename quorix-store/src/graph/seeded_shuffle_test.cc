#include "graph/seeded_shuffle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <numeric>
#include <vector>

namespace quorix {
namespace {

ChaChaWords::Key counting_key() {
  // Key bytes 00 01 02 ... 1f, read as little-endian words.
  ChaChaWords::Key key{};
  for (uint32_t i = 0; i < 8; ++i) {
    key[i] = (4 * i) | ((4 * i + 1) << 8) | ((4 * i + 2) << 16) | ((4 * i + 3) << 24);
  }
  return key;
}

// Reference keystreams with block counter and stream number 0: the
// published 20-round vector for the zero key, a 20-round stream of a
// general-purpose cipher library for the counting key, and the published
// 12-round vector for the zero key.
TEST(ChaChaWords, MatchesReferenceKeystreams) {
  ChaChaWords zero20(ChaChaWords::Key{}, 20);
  EXPECT_EQ(zero20.next_u32(), 0xade0b876u);
  EXPECT_EQ(zero20.next_u32(), 0x903df1a0u);

  ChaChaWords counting20(counting_key(), 20);
  std::vector<uint32_t> words(66);
  for (uint32_t& word : words) word = counting20.next_u32();
  EXPECT_EQ(words[0], 0x7d2bfd39u);
  EXPECT_EQ(words[1], 0x6a19c5d9u);
  EXPECT_EQ(words[16], 0x3142b818u);  // second block
  EXPECT_EQ(words[64], 0x18a1dbffu);  // first block after a refill
  EXPECT_EQ(words[65], 0x438c5827u);

  ChaChaWords zero12(ChaChaWords::Key{});
  EXPECT_EQ(zero12.next_u32(), 0x6a9af49bu);
  EXPECT_EQ(zero12.next_u32(), 0x53f95507u);
}

TEST(ChaChaWords, SixtyFourBitDrawIsLowWordFirstAcrossARefill) {
  ChaChaWords words(counting_key(), 20);
  for (int i = 0; i < 63; ++i) words.next_u32();
  // words 63 and 64 of the stream: the last of one refill and the first of the next
  ChaChaWords reference(counting_key(), 20);
  for (int i = 0; i < 63; ++i) reference.next_u32();
  const uint64_t low = reference.next_u32();
  const uint64_t high = reference.next_u32();
  EXPECT_EQ(high, 0x18a1dbffu);
  EXPECT_EQ(words.next_u64(), low | (high << 32));
}

// Hands out scripted draws.
struct ScriptedWords {
  std::deque<uint64_t> draws;
  uint32_t next_u32() { return static_cast<uint32_t>(next_u64()); }
  uint64_t next_u64() {
    const uint64_t draw = draws.front();
    draws.pop_front();
    return draw;
  }
};

TEST(IndexBelow, RejectsDrawsOutsideTheZone) {
  // bound 3: zone 0xBFFFFFFF. 0xFFFFFFFF * 3 has low half 0xFFFFFFFD
  // (rejected); 0x80000000 * 3 = 0x1'80000000 gives index 1.
  ScriptedWords small{{0xFFFFFFFFu, 0x80000000u, 7}};
  EXPECT_EQ(index_below(small, 3), 1u);
  EXPECT_EQ(small.draws.size(), 1u);

  // bound 2^33 takes 64-bit draws: zone 2^63 - 1. An all-ones draw leaves
  // a low half of 0xFFFFFFFE'00000000 (rejected); 2^62 * 2^33 gives 2^31.
  ScriptedWords large{{UINT64_MAX, uint64_t{1} << 62}};
  EXPECT_EQ(index_below(large, uint64_t{1} << 33), uint64_t{1} << 31);
  EXPECT_TRUE(large.draws.empty());

  ScriptedWords one{{0x12345678u}};
  EXPECT_EQ(index_below(one, 1), 0u);
}

TEST(SeededPermutation, IsAPermutationFixedByTheSeed) {
  const std::vector<size_t> first = seeded_permutation(50, 42);
  std::vector<size_t> sorted = first;
  std::sort(sorted.begin(), sorted.end());
  std::vector<size_t> identity(50);
  std::iota(identity.begin(), identity.end(), size_t{0});
  EXPECT_EQ(sorted, identity);
  EXPECT_NE(first, identity);
  EXPECT_EQ(seeded_permutation(50, 42), first);
  EXPECT_NE(seeded_permutation(50, 43), first);
  EXPECT_EQ(seeded_permutation(1, 42), std::vector<size_t>{0});
  EXPECT_TRUE(seeded_permutation(0, 42).empty());
}

}  // namespace
}  // namespace quorix

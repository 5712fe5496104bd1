// The corroboration count table answers as the map it replaces: entries
// start at 0 on first use, an unknown id is absent (find gives nullptr, at
// throws), and every id keeps its own count through growth.
#include "backend/memory/corroboration_counts.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quorix {
namespace {

TEST(CorroborationCounts, CountsEachIdApartAndKnowsNoOthers) {
  CorroborationCounts counts;
  EXPECT_FALSE(counts.contains("c0"));
  EXPECT_EQ(counts.find("c0"), nullptr);
  EXPECT_THROW((void)counts.at("c0"), std::out_of_range);

  for (int round = 1; round <= 3; ++round) {
    for (int i = 0; i < 500; i += round) ++counts["content:" + std::to_string(i)];
  }
  EXPECT_EQ(counts.size(), 500u);
  EXPECT_EQ(counts.at("content:0"), 3u);
  EXPECT_EQ(counts.at("content:6"), 3u);
  EXPECT_EQ(counts.at("content:2"), 2u);
  EXPECT_EQ(counts.at("content:1"), 1u);
  --*counts.find("content:1");
  EXPECT_EQ(counts.at("content:1"), 0u);
  EXPECT_TRUE(counts.contains("content:1"));
  EXPECT_FALSE(counts.contains("content:500"));
  EXPECT_EQ(counts["content:500"], 0u);
  EXPECT_TRUE(counts.contains("content:500"));
}

}  // namespace
}  // namespace quorix

/*
 * Splits kStatusWords on batch_accepts into two word sets and compares each with the expected six
 * and four words.
 */
#include "model/records/status_words.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

namespace quorix {
namespace {

TEST(StatusWordsTest, BatchAcceptsSixOfTheTenWords) {
  std::set<std::string_view> batch, other;
  // A duplicated word would collapse inside a set, so this checks which words are present, not how
  // many rows there are.
  for (const StatusWord& row : kStatusWords) (row.batch_accepts ? batch : other).insert(row.word);
  EXPECT_EQ(batch, (std::set<std::string_view>{"active", "archived", "retracted", "tombstoned",
                                               "degraded", "provenance_degraded"}));
  EXPECT_EQ(other, (std::set<std::string_view>{"verified", "verification_failed", "failed",
                                               "disputed"}));
}

}  // namespace
}  // namespace quorix

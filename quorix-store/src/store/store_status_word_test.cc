/*
 * Tests parse_status_word on three kinds of input. Accepted names and aliases match in any letter
 * case. Near misses are refused, with the word echoed as given. A NUL inside a word is escaped in
 * the message.
 */
#include "store/store_status_word.h"

#include <gtest/gtest.h>

#include <string_view>

namespace quorix {
namespace {

TEST(StoreStatusWord, AcceptedWordsInAnyLetterCase) {
  const struct {
    std::string_view word;
    // Aliases such as "retracted", "degraded" and "failed" map to the same statuses as the full
    // names.
    ClaimStatus status;
  } cases[] = {
      {"active", ClaimStatus::Active},
      {"Archived", ClaimStatus::Archived},
      {"RETRACTED", ClaimStatus::Tombstoned},
      {"Tombstoned", ClaimStatus::Tombstoned},
      {"Degraded", ClaimStatus::ProvenanceDegraded},
      {"provenance_DEGRADED", ClaimStatus::ProvenanceDegraded},
      {"verified", ClaimStatus::Verified},
      {"FAILED", ClaimStatus::VerificationFailed},
      {"verification_failed", ClaimStatus::VerificationFailed},
      {"Disputed", ClaimStatus::Disputed},
  };
  for (const auto& c : cases) {
    auto parsed = parse_status_word(c.word);
    ASSERT_TRUE(parsed) << c.word;
    EXPECT_EQ(*parsed, c.status) << c.word;
  }
}

TEST(StoreStatusWord, OtherWordsAreReportedAsWritten) {
  // Not trimmed, no other aliases, and the detail keeps the caller's case.
  for (std::string_view word : {" active", "active\n", "Bogus", "", "provenance degraded",
                                "verification-failed", "tombstone"}) {
    auto parsed = parse_status_word(word);
    ASSERT_FALSE(parsed) << word;
    EXPECT_EQ(parsed.error().message(),
              "ValidationError: Unknown claim status: " + std::string(word));
  }
}

TEST(StoreStatusWord, NulInTheWordIsEscapedNotCut) {
  // The length 7 is given so that the view keeps the NUL; built from a C string, it would stop at
  // "act".
  auto parsed = parse_status_word(std::string_view("act\0ive", 7));
  ASSERT_FALSE(parsed);
  // The NUL is written as "\x00", so the "ive" after it stays in the message.
  EXPECT_EQ(parsed.error().message(), "ValidationError: Unknown claim status: act\\x00ive");
}

}  // namespace
}  // namespace quorix

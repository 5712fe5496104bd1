/*
 * Checks which claim fields a summary takes, the stored size and field order, and that every
 * truncated record fails to decode.
 */
#include "model/records/claim_summary.h"

#include <gtest/gtest.h>

namespace quorix {
namespace {

Claim full_claim() {
  Claim c;
  c.claim_id = "c1";
  c.content_id = "content";
  c.subject = {"s1", "gene", "Subject", {{"x", "y"}}};
  c.predicate = {"activates", "causal"};
  c.object = {"o1", "protein", "Object", {}};
  c.confidence = 0.5;
  c.provenance.source_type = "paper";
  c.provenance.source_id = "pmid:1";
  c.embedding = std::vector<double>{1.0};
  c.timestamp = 10;
  c.status = ClaimStatus::Disputed;
  c.namespace_ = "ns";
  c.expires_at = 20;
  return c;
}

TEST(ClaimSummaryTest, FromClaimTakesTheNineFields) {
  EXPECT_EQ(ClaimSummary::from_claim(full_claim()),
            (ClaimSummary{"c1", "ns", "s1", "gene", "o1", "protein", "activates", "pmid:1", 0.5}));

  // An empty namespace is copied as empty and gets no default.
  Claim no_namespace = full_claim();
  no_namespace.namespace_.clear();
  EXPECT_EQ(ClaimSummary::from_claim(no_namespace).namespace_, "");
}

TEST(ClaimSummaryTest, EncodesTextsInFieldOrder) {
  const ClaimSummary summary{"a", "bb", "ccc", "d", "e", "f", "g", "h", 0.25};
  const std::string bytes = encode_record(summary);
  // 72 is eight 8-byte length prefixes plus the 8-byte confidence; the texts add 1 + 2 + 3 for
  // "a", "bb" and "ccc", and 5 for the five one-letter texts.
  EXPECT_EQ(bytes.size(), 72u + 1 + 2 + 3 + 5);
  // Length prefixes and the confidence hold no letters, so each text is found
  // where it was written.
  size_t previous = 0;
  // The first match of each text must lie past the one before, so a text written out of order
  // fails the check.
  for (const char* text : {"a", "bb", "ccc", "d", "e", "f", "g", "h"}) {
    const size_t at = bytes.find(text);
    EXPECT_GT(at, previous) << text;
    previous = at;
  }

  auto decoded = decode_claim_summary(bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
  EXPECT_EQ(*decoded, summary);
}

TEST(ClaimSummaryTest, DecodeFailsWhenBytesEndEarly) {
  const std::string bytes = encode_record(ClaimSummary::from_claim(full_claim()));
  // Cut 0 is the empty input, and the cuts include those that fall exactly between two fields;
  // every one must fail.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(decode_claim_summary(bytes.substr(0, cut)).has_value()) << "cut at " << cut;
  }
}

}  // namespace
}  // namespace quorix

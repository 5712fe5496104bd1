/*
 * Checks bm25 results against formulas worked by hand for both the text-keyed and the index-keyed
 * forms, the df and length defaults, and the sign of an empty sum. Most cases set tf, df and N to
 * 1 with dl equal to avgdl, so the expected score is ln(4/3).
 */
#include "model/text/bm25.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorix {
namespace {

const double kLn4Over3 = std::log(4.0 / 3.0);

TEST(Bm25Test, SingleTermAtAverageLengthScoresLnFourThirds) {
  // tf 1, df 1, dl = avgdl, N 1: 2.2 / (1 * 1.2 + 1) * ln(0.5 / 1.5 + 1).
  EXPECT_DOUBLE_EQ(bm25_score({{"tnf", 1}}, {{"tnf", 1}}, 7.0, 7.0, 1.0), kLn4Over3);
  EXPECT_DOUBLE_EQ(bm25_score_lmdb({{0, 1}}, {1}, 7.0, 7.0, 1.0), kLn4Over3);
}

TEST(Bm25Test, TermMissingFromDocFreqsCountsAsDfOne) {
  // With doc_freqs empty, df falls back to 1, so with N 1 and dl equal to avgdl this matches the
  // first test.
  EXPECT_DOUBLE_EQ(bm25_score({{"tnf", 1}}, {}, 3.0, 3.0, 1.0), kLn4Over3);
}

TEST(Bm25Test, EmptyDocumentScoresNegativeZero) {
  const double score = bm25_score({}, {{"tnf", 5}}, 1.0, 1.0, 10.0);
  // -0.0 compares equal to 0.0, so signbit is what shows the sum kept its starting value.
  EXPECT_EQ(score, 0.0);
  EXPECT_TRUE(std::signbit(score));
  EXPECT_TRUE(std::signbit(bm25_score_lmdb({}, {5}, 1.0, 1.0, 10.0)));
}

TEST(Bm25Test, SumsTermsWithLengthNormalisation) {
  // dl twice avgdl: denominator (2 * 0.75 + 0.25) * 1.2 + tf.
  const double idf_a = std::log((10.0 - 2.0 + 0.5) / (2.0 + 0.5) + 1.0);
  const double idf_b = std::log((10.0 - 4.0 + 0.5) / (4.0 + 0.5) + 1.0);
  // dl 8 over avgdl 4 gives 2 * 0.75 + 0.25 = 1.75 in each term's denominator.
  const double expected = 3.0 * 2.2 / (1.75 * 1.2 + 3.0) * idf_a + 2.2 / (1.75 * 1.2 + 1.0) * idf_b;
  EXPECT_DOUBLE_EQ(bm25_score({{"a", 3}, {"b", 1}}, {{"a", 2}, {"b", 4}}, 8.0, 4.0, 10.0),
                   expected);
  // Index 1 reads df 2 for tf 3 and index 0 reads df 4 for tf 1, the same pairs as the text form.
  EXPECT_DOUBLE_EQ(bm25_score_lmdb({{1, 3}, {0, 1}}, {4, 2}, 8.0, 4.0, 10.0), expected);
}

TEST(Bm25Test, CandidateLengthDefaultsToOne) {
  const DocLengths lengths = {{"e1", 4}};
  // e1's length 4 equals avgdl 4. e2 is absent, so its length defaults to 1, equal to its avgdl of
  // 1. Both scores reduce to ln(4/3).
  const ScoredEntity known =
      score_search_candidate("e1", {{"a", 1}}, {{"a", 1}}, lengths, 4.0, 1.0);
  const ScoredEntity unknown = score_search_candidate_lmdb("e2", {{0, 1}}, {1}, lengths, 1.0, 1.0);
  EXPECT_EQ(known.entity_id, "e1");
  EXPECT_DOUBLE_EQ(known.score, kLn4Over3);
  EXPECT_EQ(unknown.entity_id, "e2");
  EXPECT_DOUBLE_EQ(unknown.score, kLn4Over3);
}

}  // namespace
}  // namespace quorix

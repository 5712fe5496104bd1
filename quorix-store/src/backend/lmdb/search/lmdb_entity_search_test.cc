/*
 * Tests entity search end to end and its BM25 ranking directly, on a store holding three entities
 * whose document lengths the fixture comment lists. The score test recomputes idf and the tf parts
 * by hand and compares them with rank_entities within 1e-12. The other tests cover query
 * tokenising, top_k, claim counts on the views, a ranked candidate with no record, and how a
 * closed store behaves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "backend/lmdb/layout/lmdb_seq.h"
#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/search/lmdb_entity_ranking.h"
#include "backend/lmdb/testing/lmdb_test_support.h"

namespace quorix {
namespace {

using testing_support::put_raw;
using testing_support::TempDir;

// Search tokens (name, then id), which make the document lengths:
//   e1 "TNF receptor"  tnf receptor e1  -> 3
//   e2 "IL-6"          il e2            -> 2
//   e3 "TNF"           tnf e3           -> 2
class LmdbEntitySearch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = LmdbBackend::open(dir_.sub("store"));
    ASSERT_TRUE(opened) << opened.error().message();
    store_.emplace(std::move(*opened));
    store().upsert_entity("e1", "protein", "TNF receptor", std::nullopt, 1);
    store().upsert_entity("e2", "protein", "IL-6", std::nullopt, 1);
    store().upsert_entity("e3", "protein", "TNF", std::nullopt, 1);
    // Two raw entity_claims_idx entries give e1 the claim_count of 2 that
    // ResultsCarryTheirClaimCounts expects.
    put_raw(*store().env, store().dbs.entity_claims_idx, "e1", SeqBytes(1));
    put_raw(*store().env, store().dbs.entity_claims_idx, "e1", SeqBytes(2));
  }

  LmdbBackend& store() { return *store_; }

  std::vector<std::string> search_ids(std::string_view query, uint64_t top_k) {
    std::vector<std::string> ids;
    for (const EntityView& view : store().search_entities(query, top_k)) ids.push_back(view.id);
    return ids;
  }

  TempDir dir_;
  std::optional<LmdbBackend> store_;
};

// N = 3 entities; the candidates of "tnf" are e1 (dl 3) and e3 (dl 2), so
// avgdl = 2.5 and each tf-part is 2.2 / ((dl * 0.75 / 2.5 + 0.25) * 1.2 + 1):
// 2.2 / 2.38 for e1 and 2.2 / 2.02 for e3.
TEST_F(LmdbEntitySearch, ScoresFollowBm25OverTheStoreAndTheCandidates) {
  // idf = ln((N - df + 0.5) / (df + 0.5) + 1) with N = 3, so ln(1.6) for tnf and ln(8/3) for
  // receptor.
  const double tnf_idf = std::log((3 - 2 + 0.5) / (2 + 0.5) + 1);       // df 2
  const double receptor_idf = std::log((3 - 1 + 0.5) / (1 + 0.5) + 1);  // df 1
  // 2.2 is tf * (k1 + 1) with tf 1 and k1 = 1.2. The shorter e3 gets the larger part, so it ranks
  // above e1 on tnf alone.
  const double e1_part = 2.2 / 2.38, e3_part = 2.2 / 2.02;
  // A repeated term has its own index and adds its part again, doubling both scores. Adding
  // receptor leaves the candidates and avgdl unchanged and lifts e1 above e3.
  const struct {
    std::vector<std::string> terms;
    std::vector<std::pair<std::string, double>> expected;
  } cases[] = {
      {{"tnf"}, {{"e3", e3_part * tnf_idf}, {"e1", e1_part * tnf_idf}}},
      {{"tnf", "tnf"}, {{"e3", 2 * e3_part * tnf_idf}, {"e1", 2 * e1_part * tnf_idf}}},
      {{"tnf", "receptor"},
       {{"e1", e1_part * (tnf_idf + receptor_idf)}, {"e3", e3_part * tnf_idf}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.terms));
    auto txn = store().env->begin_read();
    ASSERT_TRUE(txn);
    const auto ranked =
        rank_entities(*txn, store().dbs.text_idx, store().dbs.entities, c.terms, 10);
    ASSERT_EQ(ranked.size(), c.expected.size());
    for (size_t i = 0; i < ranked.size(); ++i) {
      EXPECT_EQ(ranked[i].entity_id, c.expected[i].first);
      EXPECT_NEAR(ranked[i].score, c.expected[i].second, 1e-12);
    }
  }
}

// Single-character pieces make no token. The query is lower-cased and split on punctuation, as
// names are. With top_k 1 only the higher-scoring e3 is kept.
TEST_F(LmdbEntitySearch, QueryIsLowerCasedAndSplitLikeTheNames) {
  const struct {
    const char* query;
    uint64_t top_k;
    std::vector<std::string> expected;
  } cases[] = {
      {"IL-6", 10, {"e2"}},
      {"il", 10, {"e2"}},
      {"6", 10, {}},  // one character: no token
      {"Tnf, RECEPTOR!", 10, {"e1", "e3"}},
      {"tnf", 1, {"e3"}},
      {"tnf", 0, {}},
      {"?! -- ...", 10, {}},
      {"a b c", 10, {}},
      {"", 10, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << '"' << c.query << "\" top " << c.top_k);
    EXPECT_EQ(search_ids(c.query, c.top_k), c.expected);
  }
}

TEST_F(LmdbEntitySearch, ResultsCarryTheirClaimCounts) {
  const auto found = store().search_entities("receptor", 10);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], (EntityView{.id = "e1",
                                  .display_name = "TNF receptor",
                                  .entity_type = "protein",
                                  .external_ids = {},
                                  .claim_count = 2}));
}

// ghost has no entity record, so its dl stays 1. avgdl becomes (3 + 2 + 1) / 3 = 2 and N stays 3,
// so ghost ranks first, its view is dropped, and top_k 2 yields only e3.
TEST_F(LmdbEntitySearch, TopCandidateWithoutARecordIsDroppedNotReplaced) {
  // Length 1, the shortest: "ghost" ranks first but has no record.
  put_raw(*store().env, store().dbs.text_idx, "tnf", "ghost");
  EXPECT_EQ(search_ids("tnf", 1), std::vector<std::string>{});
  EXPECT_EQ(search_ids("tnf", 2), std::vector<std::string>{"e3"});
}

// A query with no tokens, or a top_k of 0, returns before the environment is needed, so only the
// real query throws.
TEST_F(LmdbEntitySearch, QueryWithoutTokensNeverTouchesAClosedStore) {
  (void)store().close_env();
  EXPECT_TRUE(store().search_entities("?!", 10).empty());
  EXPECT_TRUE(store().search_entities("tnf", 0).empty());
  EXPECT_THROW((void)store().search_entities("tnf", 10), ClosedEnvironmentFault);
}

}  // namespace
}  // namespace quorix

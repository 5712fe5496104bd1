/*
 * Tests of EntityIndex::search_entities on indexes built by upserting genes with names: the
 * empty-result cases, ranking by document length, the top_k cut, repeated query words and renamed
 * entities. Every statistic is computed per call, so each test needs only its upserts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "claim_log/memory_entity_index.h"

namespace quorix {
namespace {

using Ids = std::vector<std::string>;

// Returns ids in ranked order.
Ids search(const EntityIndex& index, std::string_view query, uint64_t top_k) {
  Ids ids;
  for (const EntityData* record : index.search_entities(query, top_k)) ids.push_back(record->id);
  return ids;
}

// Ids of one character are not tokens, so only the names are posted.
EntityIndex named(std::initializer_list<std::pair<const char*, const char*>> entities) {
  EntityIndex index;
  for (const auto& [id, name] : entities) index.upsert_entity(id, "gene", name, std::nullopt, 0);
  return index;
}

TEST(MemoryEntitySearch, NothingToRankGivesEmpty) {
  const EntityIndex index = named({{"1", "kinase"}});
  const struct {
    const EntityIndex* index;
    const char* query;
    uint64_t top_k;
  } cases[] = {
      {&index, "", 5},
      {&index, "a 1 -", 5},
      {&index, "unknown", 5},
      {&index, "kinase", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(search(*c.index, c.query, c.top_k), Ids{}) << c.query;
  // An empty index returns at the entities_ check.
  EXPECT_EQ(search(EntityIndex{}, "kinase", 5), Ids{});
}

TEST(MemoryEntitySearch, ShorterDocumentRanksFirstAndTopKCuts) {
  const EntityIndex index =
      named({{"1", "kinase inhibitor protein"}, {"2", "Kinase"}, {"3", "ligase"}});
  // The query is lowercased to match; entity "2" has one posting against three, so the same term
  // scores higher for it, and "ligase" is not a candidate.
  EXPECT_EQ(search(index, "KINASE", 10), (Ids{"2", "1"}));
  // top_k 1 cuts after the best.
  EXPECT_EQ(search(index, "kinase", 1), Ids{"2"});
}

TEST(MemoryEntitySearch, RepeatedQueryWordCountsEachTime) {
  // alpha and beta are equally rare and equally long, so only the query's
  // repeats can break their tie.
  const EntityIndex index = named({{"1", "alpha"}, {"2", "beta"}, {"3", "gamma"}});
  const struct {
    const char* query;
    Ids expected;
  } cases[] = {
      {"alpha alpha beta", {"1", "2"}},
      {"beta alpha beta", {"2", "1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(search(index, c.query, 10), c.expected) << c.query;
  // With one of each the scores tie; stable_sort keeps the candidate map's order, which is not
  // fixed, so the pair is sorted.
  Ids tied = search(index, "alpha beta", 10);
  std::sort(tied.begin(), tied.end());
  EXPECT_EQ(tied, (Ids{"1", "2"}));
}

TEST(MemoryEntitySearch, RenamedEntityIsFoundByOldAndNewNames) {
  EntityIndex index = named({{"1", "old name"}, {"2", "unrelated"}});
  ASSERT_TRUE(index.update_display_name("1", "fresh"));
  // The old name's postings remain after the rename, so both names find the entity.
  EXPECT_EQ(search(index, "old", 5), Ids{"1"});
  EXPECT_EQ(search(index, "fresh", 5), Ids{"1"});
}

}  // namespace
}  // namespace quorix

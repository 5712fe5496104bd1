/*
 * Tests of EntityIndex through its public writes and its read-only fields. They cover a repeated
 * upsert that only merges external ids, the fallback from an empty name to the id, ids that differ
 * in case, renames that add postings without repeating them, and typed listing in creation order.
 * Postings are read straight from text_index, so each test sees the exact contents and order of a
 * list.
 */
#include "claim_log/memory_entity_index.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorix {
namespace {

using Ids = std::vector<std::string>;

// Gives a copy of the token's list, or an empty list when no list exists, so a token never posted
// compares equal to Ids{}.
Ids posted(const EntityIndex& index, const std::string& token) {
  const auto list = index.text_index().find(token);
  return list == index.text_index().end() ? Ids{} : list->second;
}

Ids ids_of(const EntityIndex::RecordRefs& records) {
  Ids ids;
  for (const EntityData* record : records) ids.push_back(record->id);
  return ids;
}

TEST(MemoryEntityIndex, RepeatedUpsertOnlyMergesExternalIds) {
  // nullopt and an empty map leave the first ids as they were. The third map replaces hgnc, adds
  // ensembl and keeps uniprot.
  const struct {
    std::optional<TextMap> again;
    TextMap expected;
  } cases[] = {
      {std::nullopt, {{"hgnc", "1"}, {"uniprot", "P1"}}},
      {TextMap{}, {{"hgnc", "1"}, {"uniprot", "P1"}}},
      {TextMap{{"hgnc", "2"}, {"ensembl", "E"}},
       {{"hgnc", "2"}, {"uniprot", "P1"}, {"ensembl", "E"}}},
  };
  for (const auto& c : cases) {
    EntityIndex index;
    index.upsert_entity("tp53", "gene", "Tumor protein", TextMap{{"hgnc", "1"}, {"uniprot", "P1"}},
                        10);
    index.upsert_entity("tp53", "protein", "Other name", c.again, 99);
    // The second call's type "protein", its name and its stamp 99 are all ignored.
    const EntityData expected{"tp53", "gene", "Tumor protein", c.expected, 10};
    ASSERT_NE(index.find("tp53"), nullptr);
    EXPECT_EQ(*index.find("tp53"), expected);
    EXPECT_EQ(index.type_index().size(), 1u);
    // The second name was never indexed, so its token has no list.
    EXPECT_EQ(posted(index, "other"), Ids{});
  }
}

TEST(MemoryEntityIndex, EmptyNameFallsBackToIdAndSharedTokensPostOnce) {
  EntityIndex index;
  // With no name, the id "kinase-7" is both name and id text. Its "kinase" token is still posted
  // once.
  index.upsert_entity("kinase-7", "gene", "", std::nullopt, 0);
  index.upsert_entity("mdm2", "gene", "MDM2 ligase", std::nullopt, 0);
  EXPECT_EQ(index.find("kinase-7")->display_name, "kinase-7");
  EXPECT_EQ(posted(index, "kinase"), Ids{"kinase-7"});
  EXPECT_EQ(posted(index, "mdm2"), Ids{"mdm2"});
  EXPECT_EQ(posted(index, "ligase"), Ids{"mdm2"});
  // "7" is one byte: not a token.
  EXPECT_EQ(posted(index, "7"), Ids{});
}

TEST(MemoryEntityIndex, IdsDifferingInCaseAreTwoEntitiesUnderOneToken) {
  EntityIndex index;
  index.upsert_entity("TP53", "gene", "", std::nullopt, 0);
  index.upsert_entity("tp53", "gene", "", std::nullopt, 0);
  EXPECT_EQ(index.entities().size(), 2u);
  // Two records exist, but both ids lower-case to one token whose list keeps creation order.
  EXPECT_EQ(posted(index, "tp53"), (Ids{"TP53", "tp53"}));
}

TEST(MemoryEntityIndex, RenamePostsNewTokensAndKeepsOldOnes) {
  EntityIndex index;
  index.upsert_entity("e1", "gene", "alpha kinase", std::nullopt, 0);
  EXPECT_FALSE(index.update_display_name("missing", "alpha"));
  EXPECT_EQ(index.entities().size(), 1u);
  EXPECT_EQ(posted(index, "alpha"), Ids{"e1"});

  // "Alpha beta alpha" yields alpha, already posted for e1, and beta, which is new. The repeated
  // word adds nothing.
  EXPECT_TRUE(index.update_display_name("e1", "Alpha beta alpha"));
  EXPECT_EQ(index.find("e1")->display_name, "Alpha beta alpha");
  // A word the entity already carries is not posted again, however often
  // it is renamed.
  for (int rename = 0; rename < 3; ++rename) {
    EXPECT_TRUE(index.update_display_name("e1", "Alpha beta alpha"));
  }
  EXPECT_EQ(posted(index, "alpha"), Ids{"e1"});
  EXPECT_EQ(posted(index, "kinase"), Ids{"e1"});
  EXPECT_EQ(posted(index, "beta"), Ids{"e1"});

  // An empty rename stores the empty name and creates no token list.
  const size_t tokens_before = index.text_index().size();
  EXPECT_TRUE(index.update_display_name("e1", ""));
  EXPECT_EQ(index.find("e1")->display_name, "");
  EXPECT_EQ(index.text_index().size(), tokens_before);
}

TEST(MemoryEntityIndex, EntitiesByTypeInCreationOrder) {
  EntityIndex index;
  for (const char* id : {"z", "b", "m"}) index.upsert_entity(id, "gene", "", std::nullopt, 0);
  index.upsert_entity("d", "drug", "", std::nullopt, 0);
  // The second upsert of b as "drug" is ignored, so b stays only in the gene list.
  index.upsert_entity("b", "drug", "", std::nullopt, 0);  // known: stays a gene
  EXPECT_EQ(ids_of(index.entities_by_type("gene")), (Ids{"z", "b", "m"}));
  EXPECT_EQ(ids_of(index.entities_by_type("drug")), Ids{"d"});
  // Type keys match exactly, so "Gene" finds nothing. The untyped listing counts all four records.
  EXPECT_EQ(ids_of(index.entities_by_type("Gene")), Ids{});
  EXPECT_EQ(index.entities_by_type(std::nullopt).size(), 4u);
}

}  // namespace
}  // namespace quorix

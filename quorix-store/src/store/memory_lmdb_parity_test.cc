// The memory and LMDB back ends must answer the claim queries, the entity
// reads and search, the breadth-first walks and the analytics alike. One
// small workload (aliases, inverse-able predicates, a shared content id,
// namespaces, a duplicate, retractions and a revival; entities with shared
// name words, a merge of external ids and a rename) goes through both, and
// every query is compared under each combination of the two visibility
// switches (except the analytics that LMDB answers over every claim).
//
// Not compared: the order of untyped entity listings, of equal search
// scores and of rows within one walk level, which each back end leaves to
// its own indexes; search scores, whose statistics differ by design (the
// memory index averages over all entities, LMDB over the candidates); and
// the causal walks, whose LMDB edges come from an index that keeps a fixed
// confidence and no visibility.
//
// Statuses are limited to tombstoned and active: beyond those the two back
// ends differ by design (the LMDB queries show the stored status with the
// tombstone overlay, the memory queries the current status). Timestamps rise
// with insertion, since the LMDB recency scan orders by sequence number.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/testing/lmdb_test_support.h"
#include "backend/memory/memory_backend.h"
#include "backend/memory/memory_test_support.h"

namespace quorix {
namespace {

using testing_support::test_claim;

std::vector<Claim> workload_claims() {
  int64_t clock = 100;
  auto claim = [&clock](std::string id, std::string subject, std::string predicate, std::string object,
                  double confidence, std::string namespace_, std::string source_type) {
    Claim c = test_claim(std::move(id), std::move(subject), std::move(predicate),
                           std::move(object), clock += 10);
    c.confidence = confidence;
    c.namespace_ = std::move(namespace_);
    c.provenance.source_type = std::move(source_type);
    c.provenance.source_id = c.namespace_.empty() ? "doi:1" : "doi:2";
    return c;
  };
  std::vector<Claim> claims = {
      claim("c1", "mdm2", "inhibits", "tp53", 0.9, "", "literature"),
      claim("c2", "tp53", "activates", "p21", 0.7, "lab", "database"),
      claim("c3", "p21", "inhibits", "cdk2", 0.4, "lab", "literature"),
      claim("c4", "tp53", "same_as", "p53", 1.0, "", "curation"),
      claim("c5", "akt", "activates", "p53", 0.6, "", "literature"),
      claim("c6", "mdm2", "binds", "p53", 0.8, "lab", "database"),
      claim("c7", "cdk2", "causes", "tp53", 0.5, "", "literature"),
  };
  claims[4].content_id = claims[0].content_id;  // c5 corroborates c1
  return claims;
}

class MemoryLmdbParity : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = LmdbBackend::open(dir_.path().string());
    ASSERT_TRUE(opened) << opened.error().message();
    lmdb_ = std::move(*opened);

    std::vector<Claim> claims = workload_claims();
    const Claim late = claims.back();
    claims.pop_back();
    claims.push_back(claims.front());  // a repeated id inside the batch
    ASSERT_EQ(lmdb_.insert_claims_batch(claims), 6u);
    ASSERT_EQ(memory_.insert_claims_batch(claims, 0), 6u);
    EXPECT_EQ(lmdb_.insert_claim(late), memory_.insert_claim(late, 0));
    EXPECT_EQ(lmdb_.insert_claim(late), memory_.insert_claim(late, 0));

    for (const auto& [id, status] : std::vector<std::pair<std::string, ClaimStatus>>{
             {"c1", ClaimStatus::Tombstoned}, {"c3", ClaimStatus::Tombstoned},
             {"c3", ClaimStatus::Active}, {"missing", ClaimStatus::Tombstoned}}) {
      auto on_lmdb = lmdb_.update_claim_status(id, status);
      auto in_memory = memory_.update_claim_status(id, status);
      ASSERT_TRUE(on_lmdb && in_memory);
      EXPECT_EQ(*on_lmdb, *in_memory) << id;
    }
    const std::vector<std::pair<std::string, ClaimStatus>> batch = {
        {"c6", ClaimStatus::Tombstoned}, {"missing", ClaimStatus::Active}};
    auto on_lmdb = lmdb_.update_claim_status_batch(batch);
    ASSERT_TRUE(on_lmdb);
    EXPECT_EQ(*on_lmdb, memory_.update_claim_status_batch(batch));
  }

  void set_switches(bool include_retracted, std::vector<std::string> namespace_filter) {
    lmdb_.include_retracted = memory_.include_retracted = include_retracted;
    lmdb_.namespace_filter = memory_.namespace_filter = std::move(namespace_filter);
  }

  // Runs `check` under each combination of the visibility switches.
  void for_each_switch(const std::function<void()>& check) {
    for (bool include_retracted : {false, true}) {
      for (const std::vector<std::string>& filter :
           {std::vector<std::string>{}, std::vector<std::string>{"lab"}}) {
        set_switches(include_retracted, filter);
        SCOPED_TRACE(::testing::Message() << "include_retracted " << include_retracted << " filter "
                                          << ::testing::PrintToString(filter));
        check();
      }
    }
  }

  // Each type's entities are created in ascending byte order of their ids,
  // the order in which LMDB lists a type, so typed listings can be compared
  // as they come.
  void upsert_entities() {
    const struct {
      const char* id;
      const char* type;
      const char* name;
    } entities[] = {
        {"TP53", "gene", "Tumor protein"},     {"akt", "gene", "AKT kinase"},
        {"cdk2", "gene", "CDK2 kinase"},       {"mdm2", "gene", ""},
        {"p21", "gene", "p21 protein"},        {"p53", "gene", ""},
        {"tp53", "gene", "Tumor protein p53"}, {"nutlin", "drug", "Nutlin-3"},
    };
    for (const auto& e : entities) {
      std::optional<TextMap> external_ids;
      if (std::string_view(e.id) == "tp53") external_ids = TextMap{{"hgnc", "11998"}};
      lmdb_.upsert_entity(e.id, e.type, e.name, external_ids, 7);
      memory_.entity_index.upsert_entity(e.id, e.type, e.name, external_ids, 7);
    }
    const TextMap more = {{"hgnc", "1"}, {"uniprot", "P04637"}};
    lmdb_.upsert_entity("tp53", "drug", "ignored", more, 9);
    memory_.entity_index.upsert_entity("tp53", "drug", "ignored", more, 9);
    for (const char* id : {"mdm2", "missing"}) {
      EXPECT_EQ(lmdb_.update_display_name(id, "MDM2 ligase"),
                memory_.entity_index.update_display_name(id, "MDM2 ligase"))
          << id;
    }
  }

  testing_support::TempDir dir_;
  LmdbBackend lmdb_;
  MemoryBackend memory_;
};

TEST_F(MemoryLmdbParity, ClaimQueriesAgree) {
  const std::vector<std::string> entities = {"tp53", " P53 ", "mdm2", "p21", "cdk2", "akt", "none"};
  for_each_switch([&] {
    for (const std::string& entity : entities) {
      SCOPED_TRACE(entity);
      EXPECT_EQ(memory_.claims_for(entity, {}, {}, 0.0, 0),
                lmdb_.claims_for(entity, {}, {}, 0.0, 0));
      EXPECT_EQ(memory_.claims_for(entity, "causal", "literature", 0.5, 0),
                lmdb_.claims_for(entity, "causal", "literature", 0.5, 0));
      EXPECT_EQ(memory_.claims_for(entity, {}, {}, 0.0, 1),
                lmdb_.claims_for(entity, {}, {}, 0.0, 1));
      for (bool inverse : {false, true}) {
        EXPECT_EQ(memory_.claims_for_with_inverse(entity, {}, {}, 0.0, inverse),
                  lmdb_.claims_for_with_inverse(entity, {}, {}, 0.0, inverse));
      }
    }
    for (uint64_t offset : {0, 1, 3, 10}) {
      EXPECT_EQ(memory_.all_claims(offset), lmdb_.all_claims(offset, 0)) << offset;
      EXPECT_EQ(memory_.all_claims_limited(offset, 2), lmdb_.all_claims(offset, 2)) << offset;
    }
    for (uint64_t n : {0, 1, 3, 100}) {
      EXPECT_EQ(memory_.most_recent_claims(n), lmdb_.most_recent_claims(n)) << n;
    }
    for (const auto& [lo, hi] :
         std::vector<std::pair<int64_t, int64_t>>{{0, 1000}, {120, 150}, {130, 130}, {150, 120}}) {
      EXPECT_EQ(memory_.claims_in_range(lo, hi), lmdb_.claims_in_range(lo, hi)) << lo << ".." << hi;
    }
    const ClaimLog& log = memory_.claim_log;
    for (const char* key : {"content:c1", "content:c3", "none"}) {
      EXPECT_EQ(memory_.visible_claims(log.claims_by_content_id(key)),
                lmdb_.claims_by_index_key(lmdb_.dbs.content_id_idx, key))
          << key;
    }
    for (const char* key : {"doi:1", "doi:2"}) {
      EXPECT_EQ(memory_.visible_claims(log.claims_by_source_id(key)),
                lmdb_.claims_by_index_key(lmdb_.dbs.source_idx, key))
          << key;
    }
    for (const char* key : {"inhibits", "activates", "same_as"}) {
      EXPECT_EQ(memory_.visible_claims(log.claims_by_predicate_id(key)),
                lmdb_.claims_by_index_key(lmdb_.dbs.predicate_idx, key))
          << key;
    }
  });
}

std::vector<EntityView> by_id(std::vector<EntityView> views) {
  std::sort(views.begin(), views.end(),
            [](const EntityView& x, const EntityView& y) { return x.id < y.id; });
  return views;
}

TEST_F(MemoryLmdbParity, EntityReadsAndSearchAgree) {
  upsert_entities();
  ASSERT_EQ(lmdb_.search_entities("kinase", 50).size(), 2u);  // the workload is not vacuous
  // Claim counts ignore visibility, so one combination of switches would do;
  // all are run to show that.
  for_each_switch([&] {
    const std::vector<std::string> ids = {"tp53", "TP53", "mdm2", "p53", "nutlin", "missing", ""};
    for (const std::string& id : ids) {
      EXPECT_EQ(memory_.get_entity(id), lmdb_.get_entity(id)) << id;
    }
    EXPECT_EQ(memory_.get_entities_batch(ids), lmdb_.get_entities_batch(ids));
    for (const std::optional<std::string>& type :
         {std::optional<std::string>{}, std::optional<std::string>{"gene"},
          std::optional<std::string>{"drug"}, std::optional<std::string>{"none"}}) {
      const std::string label = type.value_or("(all)");
      for (uint64_t min_claims : {0, 1, 2, 3}) {
        EXPECT_EQ(memory_.count_entities(type, min_claims), lmdb_.count_entities(type, min_claims))
            << label << " " << min_claims;
        EXPECT_EQ(by_id(memory_.list_entities(type, min_claims, 0)),
                  by_id(lmdb_.list_entities(type, min_claims, 0, 0)))
            << label << " " << min_claims;
      }
    }
    for (const auto& [min_claims, offset, limit] :
         std::vector<std::tuple<uint64_t, uint64_t, uint64_t>>{
             {0, 2, 3}, {1, 1, 2}, {2, 0, 1}, {0, 9, 1}}) {
      EXPECT_EQ(memory_.list_entities_limited("gene", min_claims, offset, limit),
                lmdb_.list_entities("gene", min_claims, offset, limit))
          << min_claims << " " << offset << " " << limit;
    }
    for (const char* query : {"kinase", "PROTEIN", "p53", "mdm2", "ligase", "nutlin",
                              "tumor p53 p53", "x", "", "none"}) {
      EXPECT_EQ(by_id(memory_.search_entity_views(memory_.entity_index.search_entities(query, 50))),
                by_id(lmdb_.search_entities(query, 50)))
          << query;
    }
    // Queries with one candidate agree on the top place too.
    for (const char* query : {"ligase", "nutlin", "AKT"}) {
      EXPECT_EQ(memory_.search_entity_views(memory_.entity_index.search_entities(query, 1)),
                lmdb_.search_entities(query, 1))
          << query;
    }
  });
}

// Walk rows by level, each level in claim id order.
std::vector<std::pair<Claim, uint64_t>> by_level(std::vector<std::pair<Claim, uint64_t>> rows) {
  std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) {
    return std::tie(x.second, x.first.claim_id) < std::tie(y.second, y.first.claim_id);
  });
  return rows;
}

TEST_F(MemoryLmdbParity, BreadthFirstWalksAgree) {
  const std::vector<std::string> entities = {"tp53", " P53 ", "mdm2", "p21", "cdk2", "akt", "none"};
  ASSERT_GT(lmdb_.bfs_claims("tp53", 2).size(), 3u);  // the workload is not vacuous
  for_each_switch([&] {
    for (const std::string& from : entities) {
      for (uint64_t depth : {0, 1, 2, 3, 6}) {
        EXPECT_EQ(by_level(memory_.bfs_claims(from, depth)), by_level(lmdb_.bfs_claims(from, depth)))
            << from << " " << depth;
        for (const std::string& to : entities) {
          EXPECT_EQ(memory_.path_exists(from, to, depth), lmdb_.path_exists(from, to, depth))
              << from << "->" << to << " " << depth;
        }
      }
    }
  });
  // LMDB neighbours come from an index that sees every claim and keeps no
  // alias group, so the two agree on entities outside any group while
  // nothing is hidden.
  set_switches(true, {});
  for (const char* id : {"mdm2", "p21", "cdk2", "akt", "none"}) {
    std::vector<std::string> in_memory = memory_.neighbors(id), on_lmdb = lmdb_.neighbors(id);
    std::sort(in_memory.begin(), in_memory.end());
    std::sort(on_lmdb.begin(), on_lmdb.end());
    EXPECT_EQ(in_memory, on_lmdb) << id;
  }
}

// Analytics rows with the orders each back end leaves to its hash maps
// (ties of a count sort, missing predicates within a gap) made canonical.
template <typename Row, typename Key>
std::vector<Row> by_key(std::vector<Row> rows, Key key) {
  std::sort(rows.begin(), rows.end(), [&](const Row& x, const Row& y) { return key(x) < key(y); });
  return rows;
}

std::vector<EntityGap> canonical_gaps(std::vector<EntityGap> gaps) {
  for (EntityGap& gap : gaps) std::sort(gap.missing_pred_ids.begin(), gap.missing_pred_ids.end());
  return by_key(std::move(gaps), [](const EntityGap& g) { return g.entity_id; });
}

TEST_F(MemoryLmdbParity, AnalyticsAgree) {
  ASSERT_FALSE(lmdb_.find_contradictions("inhibits", "inhibits").empty());  // not vacuous
  const std::vector<std::string> expected = {"inhibits", "activates", "binds", "activates"};
  for_each_switch([&] {
    for (const char* entity : {"tp53", "p53", "mdm2", "cdk2", " TP53 ", "none"}) {
      EXPECT_EQ(by_key(memory_.entity_predicate_counts(entity),
                       [](const auto& r) { return r.predicate_id; }),
                by_key(lmdb_.entity_predicate_counts(entity),
                       [](const auto& r) { return r.predicate_id; }))
          << entity;
      EXPECT_EQ(
          by_key(memory_.entity_source_counts(entity), [](const auto& r) { return r.source_id; }),
          by_key(lmdb_.entity_source_counts(entity), [](const auto& r) { return r.source_id; }))
          << entity;
    }
    for (const char* a : {"inhibits", "activates", "same_as"}) {
      for (const char* b : {"inhibits", "activates", "causes"}) {
        EXPECT_EQ(memory_.find_contradictions(a, b), lmdb_.find_contradictions(a, b))
            << a << " " << b;
      }
    }
    for (uint64_t limit : {0, 1}) {
      EXPECT_EQ(memory_.gap_analysis("gene", expected, limit).size(),
                lmdb_.gap_analysis("gene", expected, limit).size());
    }
    EXPECT_EQ(canonical_gaps(memory_.gap_analysis("gene", expected, 0)),
              canonical_gaps(lmdb_.gap_analysis("gene", expected, 0)));
  });
  // LMDB counts these over every claim, as the memory back end does when
  // nothing is hidden.
  set_switches(true, {});
  EXPECT_EQ(memory_.predicate_counts(), lmdb_.predicate_counts());
  for (uint64_t min_claims : {0, 1, 2, 3}) {
    std::vector<std::string> in_memory = memory_.find_single_source_entities(min_claims);
    std::vector<std::string> on_lmdb = lmdb_.find_single_source_entities(min_claims);
    std::sort(in_memory.begin(), in_memory.end());
    std::sort(on_lmdb.begin(), on_lmdb.end());
    EXPECT_EQ(in_memory, on_lmdb) << min_claims;
  }
  upsert_entities();
  EXPECT_EQ(memory_.stats(), lmdb_.stats());
}

TEST_F(MemoryLmdbParity, SingleClaimsAndCountsAgree) {
  set_switches(false, {"lab"});
  EXPECT_EQ(memory_.claim_log.entries().size(), lmdb_.count_claims());
  for (const char* id : {"c1", "c3", "c6", "c7", "missing"}) {
    EXPECT_EQ(memory_.get_claim(id), lmdb_.get_claim(id)) << id;
    EXPECT_EQ(memory_.claim_log.contains(id), lmdb_.claim_exists(id)) << id;
  }
}

}  // namespace
}  // namespace quorix

// The memory and LMDB back ends must answer the claim queries alike. One
// small workload (aliases, inverse-able predicates, a shared content id,
// namespaces, a duplicate, retractions and a revival) goes through both, and
// every query is compared under each combination of the two visibility
// switches.
//
// Statuses are limited to tombstoned and active: beyond those the two back
// ends differ by design (the LMDB queries show the stored status with the
// tombstone overlay, the memory queries the current status). Timestamps rise
// with insertion, since the LMDB recency scan orders by sequence number.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/lmdb_test_support.h"
#include "backend/memory/memory_backend.h"
#include "backend/memory/memory_test_support.h"

namespace quorix {
namespace {

using testing_support::memory_claim;

std::vector<Claim> workload_claims() {
  // Each claim takes clock += 10, so c1 to c7 get timestamps 110 to 170 in insertion order.
  int64_t clock = 100;
  auto claim = [&clock](std::string id, std::string subject, std::string predicate, std::string object,
                  double confidence, std::string namespace_, std::string source_type) {
    Claim c = memory_claim(std::move(id), std::move(subject), std::move(predicate),
                           std::move(object), clock += 10);
    c.confidence = confidence;
    c.namespace_ = std::move(namespace_);
    c.provenance.source_type = std::move(source_type);
    // Source ids split the claims by namespace: c1, c4, c5 and c7 get doi:1 and the lab claims c2,
    // c3 and c6 get doi:2, giving two index keys with several claims each.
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
  // Giving c5 the content id of c1 puts two claims under one content key.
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
    // c7 is held back so it can be inserted singly, and twice, after the batch.
    const Claim late = claims.back();
    claims.pop_back();
    // The batch now holds seven claims with c1 twice, so each back end is expected to accept
    // exactly six.
    claims.push_back(claims.front());  // a repeated id inside the batch
    ASSERT_EQ(lmdb_.insert_claims_batch(claims), 6u);
    ASSERT_EQ(memory_.insert_claims_batch(claims, 0), 6u);
    // The first single insert adds c7 and the second repeats it; each result is compared across
    // the back ends, not against a fixed value.
    EXPECT_EQ(lmdb_.insert_claim(late), memory_.insert_claim(late, 0));
    EXPECT_EQ(lmdb_.insert_claim(late), memory_.insert_claim(late, 0));

    // c1 is retracted, c3 is retracted and then revived, and an unknown id is tried; each call
    // must succeed on both back ends and report the same found or not-found result.
    for (const auto& [id, status] : std::vector<std::pair<std::string, ClaimStatus>>{
             {"c1", ClaimStatus::Tombstoned}, {"c3", ClaimStatus::Tombstoned},
             {"c3", ClaimStatus::Active}, {"missing", ClaimStatus::Tombstoned}}) {
      auto on_lmdb = lmdb_.update_claim_status(id, status);
      auto in_memory = memory_.update_claim_status(id, status);
      ASSERT_TRUE(on_lmdb && in_memory);
      EXPECT_EQ(*on_lmdb, *in_memory) << id;
    }
    // The batch retracts c6 and includes an unknown id; the applied counts of both back ends must
    // match.
    const std::vector<std::pair<std::string, ClaimStatus>> batch = {
        {"c6", ClaimStatus::Tombstoned}, {"missing", ClaimStatus::Active}};
    auto on_lmdb = lmdb_.update_claim_status_batch(batch);
    ASSERT_TRUE(on_lmdb);
    EXPECT_EQ(*on_lmdb, memory_.update_claim_status_batch(batch));
  }

  void set_switches(bool include_retracted, std::vector<std::string> namespace_filter) {
    lmdb_.include_retracted = memory_.include_retracted = include_retracted;
    // Assignment runs right to left: the memory back end takes the moved vector and the LMDB back
    // end copies it from there.
    lmdb_.namespace_filter = memory_.namespace_filter = std::move(namespace_filter);
  }

  // Declared before the back ends, the temporary directory is built first and destroyed last, so
  // the LMDB files outlive lmdb_ while it is open.
  testing_support::TempDir dir_;
  LmdbBackend lmdb_;
  MemoryBackend memory_;
};

TEST_F(MemoryLmdbParity, ClaimQueriesAgree) {
  // The list includes a padded, upper-case alias of tp53 and an entity with no claims.
  const std::vector<std::string> entities = {"tp53", " P53 ", "mdm2", "p21", "cdk2", "akt", "none"};
  for (bool include_retracted : {false, true}) {
    for (const std::vector<std::string>& filter :
         {std::vector<std::string>{}, std::vector<std::string>{"lab"}}) {
      set_switches(include_retracted, filter);
      SCOPED_TRACE(::testing::Message() << "include_retracted " << include_retracted
                                        << " filter " << ::testing::PrintToString(filter));
      for (const std::string& entity : entities) {
        SCOPED_TRACE(entity);
        EXPECT_EQ(memory_.claims_for(entity, {}, {}, 0.0, 0), lmdb_.claims_for(entity, {}, {}, 0.0, 0));
        EXPECT_EQ(memory_.claims_for(entity, "causal", "literature", 0.5, 0),
                  lmdb_.claims_for(entity, "causal", "literature", 0.5, 0));
        EXPECT_EQ(memory_.claims_for(entity, {}, {}, 0.0, 1), lmdb_.claims_for(entity, {}, {}, 0.0, 1));
        for (bool inverse : {false, true}) {
          EXPECT_EQ(memory_.claims_for_with_inverse(entity, {}, {}, 0.0, inverse),
                    lmdb_.claims_for_with_inverse(entity, {}, {}, 0.0, inverse));
        }
      }
      // Offsets run past the end of the stored claims; an LMDB limit of 0 is paired with the
      // memory back end's unlimited call.
      for (uint64_t offset : {0, 1, 3, 10}) {
        EXPECT_EQ(memory_.all_claims(offset), lmdb_.all_claims(offset, 0)) << offset;
        EXPECT_EQ(memory_.all_claims_limited(offset, 2), lmdb_.all_claims(offset, 2)) << offset;
      }
      for (uint64_t n : {0, 1, 3, 100}) {
        EXPECT_EQ(memory_.most_recent_claims(n), lmdb_.most_recent_claims(n)) << n;
      }
      // The ranges include one that covers every timestamp, a single point at c3's 130 and
      // reversed bounds.
      for (const auto& [lo, hi] : std::vector<std::pair<int64_t, int64_t>>{
               {0, 1000}, {120, 150}, {130, 130}, {150, 120}}) {
        EXPECT_EQ(memory_.claims_in_range(lo, hi), lmdb_.claims_in_range(lo, hi)) << lo << ".." << hi;
      }
      // Memory index lookups return raw claims, so visible_claims applies the switches before they
      // are compared with the LMDB index scans.
      const ClaimLog& log = memory_.claim_log;
      for (const char* key : {"content:c1", "content:c3", "none"}) {
        EXPECT_EQ(memory_.visible_claims(log.claims_by_content_id(key)),
                  lmdb_.claims_by_index_key(lmdb_.dbs.content_id_idx, key)) << key;
      }
      for (const char* key : {"doi:1", "doi:2"}) {
        EXPECT_EQ(memory_.visible_claims(log.claims_by_source_id(key)),
                  lmdb_.claims_by_index_key(lmdb_.dbs.source_idx, key)) << key;
      }
      for (const char* key : {"inhibits", "activates", "same_as"}) {
        EXPECT_EQ(memory_.visible_claims(log.claims_by_predicate_id(key)),
                  lmdb_.claims_by_index_key(lmdb_.dbs.predicate_idx, key)) << key;
      }
    }
  }
}

TEST_F(MemoryLmdbParity, SingleClaimsAndCountsAgree) {
  set_switches(false, {"lab"});
  // The stored claim count is compared while a namespace filter is set, so both counts ignore the
  // visibility switches.
  EXPECT_EQ(memory_.claim_log.entries().size(), lmdb_.count_claims());
  // c1 is tombstoned outside lab, c3 was revived, c6 is tombstoned inside lab, c7 was inserted
  // singly and "missing" was never stored.
  for (const char* id : {"c1", "c3", "c6", "c7", "missing"}) {
    EXPECT_EQ(memory_.get_claim(id), lmdb_.get_claim(id)) << id;
    EXPECT_EQ(memory_.claim_log.contains(id), lmdb_.claim_exists(id)) << id;
  }
}

}  // namespace
}  // namespace quorix

/*
 * Tests of claims_for and claims_for_with_inverse on the in-memory back end: normalisation of the
 * queried id, expansion to the alias group, the predicate, source and confidence filters with the
 * limit, and claims derived through the inverse-predicate table. Most tests run a table of cases
 * in a loop and stream the case's fields on failure, so a failing row names itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "backend/memory/memory_backend.h"
#include "backend/memory/memory_test_support.h"

namespace quorix {
namespace {

using testing_support::claim_ids;
using testing_support::test_claim;
using Ids = std::vector<std::string>;

// Sorts a copy, so results over an alias group compare whatever order the log returns them in.
Ids sorted(Ids ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(MemoryClaimsFor, QueryIdIsNormalisedButStoredIdsAreNot) {
  MemoryBackend backend;
  ASSERT_EQ(backend.insert_claims_batch({test_claim("lower", "tp53", "activates", "x"),
                                         test_claim("upper", "TP53", "activates", "y")},
                                        0),
            2u);
  // The padded, upper-case query finds the claim stored under "tp53" only; the claim stored under
  // "TP53" is never matched, because stored ids are not normalised.
  EXPECT_EQ(claim_ids(backend.claims_for(" TP53 ", {}, {}, 0.0, 0)), (Ids{"lower"}));
}

TEST(MemoryClaimsFor, AliasGroupGivesEveryMembersClaimsOnce) {
  MemoryBackend backend;
  // One alias claim joins "a" and "b"; "of_b" names "b" as its object, so object-side claims count
  // too. The alias claims are themselves claims of their subjects and come back with the group.
  ASSERT_EQ(backend.insert_claims_batch({test_claim("of_a", "a", "activates", "x"),
                                         test_claim("of_b", "y", "inhibits", "b"),
                                         test_claim("alias", "a", "same_as", "b"),
                                         test_claim("of_c", "c", "activates", "x"),
                                         test_claim("raw_alias", "c", "same_as", "C2")},
                                        0),
            5u);
  const struct {
    const char* name;
    Ids expected;
  } cases[] = {
      {"a", {"alias", "of_a", "of_b"}},
      {"B", {"alias", "of_a", "of_b"}},
      // Known limit, alike on LMDB (model/aliases/alias_lookup.h): the
      // group's root "C2" normalises to "c2", an id outside the group, so
      // none of the group's claims come back, not even those stored under "c".
      {"c", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sorted(claim_ids(backend.claims_for(c.name, {}, {}, 0.0, 0))), c.expected) << c.name;
  }
  // The link itself is present, so the empty "c" row comes from the lookup, not from a missing
  // union.
  EXPECT_EQ(backend.alias_table().group_readonly("c"), (UnionFind::MemberSet{"c", "C2"}));
}

TEST(MemoryClaimsFor, FiltersAndLimit) {
  MemoryBackend backend;
  // Every claim is about entity "e", so only the filters and the limit pick among them.
  auto typed = [](std::string id, double confidence, std::string predicate_type,
                  std::string source_type) {
    Claim claim = test_claim(std::move(id), "e", "activates", "x");
    claim.confidence = confidence;
    claim.predicate.predicate_type = std::move(predicate_type);
    claim.provenance.source_type = std::move(source_type);
    return claim;
  };
  ASSERT_EQ(backend.insert_claims_batch(
                {typed("high", 0.9, "causal", "lit"), typed("low", 0.49, "causal", "db"),
                 typed("nan", std::nan(""), "Causal", "lit"), typed("mid", 0.5, "causal", "lit"),
                 typed("retracted", 0.9, "causal", "lit")},
                0),
            5u);
  // Tombstoned here, "retracted" would pass every filter below yet is never expected, so every row
  // also checks that hidden claims stay out.
  ASSERT_TRUE(*backend.update_claim_status("retracted", ClaimStatus::Tombstoned));

  // Results keep insertion order. Worked rows: "low" at 0.49 fails a 0.5 floor while "mid" at
  // exactly 0.5 passes, since only a floor strictly above the confidence rejects; a NaN floor or
  // NaN confidence makes that comparison false, so it passes. The limit counts claims after
  // filtering: with a 0.5 floor and limit 2, "low" is gone and "nan" becomes the second.
  const struct {
    std::optional<std::string_view> predicate_type, source_type;
    double min_confidence;
    uint64_t limit;
    Ids expected;
  } cases[] = {
      {{}, {}, 0.0, 0, {"high", "low", "nan", "mid"}},
      {{}, {}, 0.5, 0, {"high", "nan", "mid"}},
      {{}, {}, std::nan(""), 0, {"high", "low", "nan", "mid"}},
      {"causal", {}, 0.0, 0, {"high", "low", "mid"}},
      {{}, "lit", 0.0, 0, {"high", "nan", "mid"}},
      {"causal", "lit", 0.5, 0, {"high", "mid"}},
      {{}, {}, 0.0, 2, {"high", "low"}},
      {{}, {}, 0.5, 2, {"high", "nan"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(claim_ids(backend.claims_for("e", c.predicate_type, c.source_type, c.min_confidence,
                                           c.limit)),
              c.expected)
        << c.predicate_type.value_or("-") << " " << c.source_type.value_or("-") << " "
        << c.min_confidence << " " << c.limit;
  }
}

// c1: mdm2 inhibits tp53, archived after insertion.
class MemoryClaimsForWithInverse : public ::testing::Test {
 protected:
  void SetUp() override {
    Claim c1 = test_claim("c1", "mdm2", "inhibits", "tp53", 42);
    // Method and namespace are set so the inverse check below shows which fields the derived claim
    // rewrites and which it keeps.
    c1.provenance.method = "curated";
    c1.namespace_ = "lab";
    ASSERT_TRUE(backend_.insert_claim(c1, 0));
    // Archived after insertion, so the derived claim's status must come from the stored claim's
    // current status.
    ASSERT_TRUE(*backend_.update_claim_status("c1", ClaimStatus::Archived));
  }

  // Filters are left empty with a zero floor, so only include_inverse changes between calls.
  std::vector<Claim> with_inverse(std::string_view entity, bool include_inverse = true) const {
    return backend_.claims_for_with_inverse(entity, {}, {}, 0.0, include_inverse);
  }

  MemoryBackend backend_;
};

TEST_F(MemoryClaimsForWithInverse, ObjectSideClaimIsReadBackwards) {
  // "TP53" is normalised to "tp53", the object of c1, so c1 is read backwards as well.
  const std::vector<Claim> claims = with_inverse("TP53");
  ASSERT_EQ(claim_ids(claims), (Ids{"c1", "inv:c1"}));

  // The expected inverse is c1 with only id, ends, predicate id and method changed; namespace
  // "lab", the 42 given to test_claim and every other field must carry over unchanged.
  Claim expected = claims[0];
  expected.claim_id = "inv:c1";
  std::swap(expected.subject, expected.object);
  expected.predicate.id = "inhibited_by";
  expected.provenance.method = "inverse_derived";
  EXPECT_EQ(claims[1], expected);
  EXPECT_EQ(claims[1].status, ClaimStatus::Archived);

  // With include_inverse false the same query gives the stored claim only.
  EXPECT_EQ(claim_ids(with_inverse("tp53", false)), (Ids{"c1"}));
  // From the subject side nothing is derived.
  EXPECT_EQ(claim_ids(with_inverse("mdm2")), (Ids{"c1"}));
}

TEST_F(MemoryClaimsForWithInverse, NothingIsDerivedTwiceOrOverAnExplicitClaim) {
  ASSERT_TRUE(backend_.insert_claim(test_claim("c2", "mdm2", "inhibits", "tp53"), 0));
  // c2 states the same triple as c1, and the expected ids hold one derived claim only, "inv:c1".
  EXPECT_EQ(claim_ids(with_inverse("tp53")), (Ids{"c1", "c2", "inv:c1"}));

  ASSERT_TRUE(backend_.insert_claim(test_claim("explicit", "tp53", "inhibited_by", "mdm2"), 0));
  // An explicit tp53 inhibited_by mdm2 claim replaces the derived one.
  EXPECT_EQ(claim_ids(with_inverse("tp53")), (Ids{"c1", "c2", "explicit"}));
}

TEST_F(MemoryClaimsForWithInverse, PredicateWithoutInverseDerivesNothing) {
  ASSERT_TRUE(backend_.insert_claim(test_claim("c2", "mdm2", "binds", "p21"), 0));
  // binds has no inverse-table entry, so p21 sees only the stored claim.
  EXPECT_EQ(claim_ids(with_inverse("p21")), (Ids{"c2"}));
}

}  // namespace
}  // namespace quorix

/*
 * Tests of the in-memory back end's claim inserts that read its members directly (claim_log,
 * corroboration_counts, aliases) after each call. Single and batch inserts get claims with
 * repeated ids, a shared content id and alias predicates, and each refused claim must leave the
 * log, the counts, the entity lists and the alias groups as they were. Every call passes 0 as
 * auto_checkpoint_every, so checkpoint_if_due returns at its first test and no checkpoint runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/memory/memory_backend.h"
#include "backend/memory/memory_test_support.h"

namespace quorix {
namespace {

using testing_support::claim_ids;
using testing_support::test_claim;
using Ids = std::vector<std::string>;

TEST(MemoryClaimWrites, SecondInsertOfAnIdIsRefusedAndChangesNothing) {
  MemoryBackend backend;
  Claim first = test_claim("x");
  Claim second = test_claim("x", "other", "binds", "thing");
  // The shared content id means a wrongly applied second claim would show up as a count of 2, not
  // as a new key.
  second.content_id = first.content_id;
  EXPECT_TRUE(backend.insert_claim(first, 0));
  // The contains check on "x" returns false before apply_claim runs, so nothing of the second
  // claim is counted, linked or logged.
  EXPECT_FALSE(backend.insert_claim(second, 0));
  EXPECT_EQ(backend.get_claim("x"), first);
  EXPECT_EQ(backend.claim_log.entries().size(), 1u);
  EXPECT_EQ(backend.corroboration_counts.at(first.content_id), 1u);
  // "other" is only the second claim's subject, so an empty list shows it was never indexed.
  EXPECT_TRUE(backend.claim_log.claims_by_entity("other").empty());
}

TEST(MemoryClaimWrites, BatchSkipsIdsStoredBeforeAndEarlierInTheBatch) {
  MemoryBackend backend;
  Claim a_again = test_claim("a", "second", "binds", "copy");
  // The contains check runs against a log that apply_claim has already filled, so a_again is
  // skipped after the first "a" of the same batch: three given, two stored.
  EXPECT_EQ(backend.insert_claims_batch({test_claim("a"), a_again, test_claim("b")}, 0), 2u);
  // "a" was stored by the first batch, so only "c" counts.
  EXPECT_EQ(backend.insert_claims_batch({test_claim("a"), test_claim("c")}, 0), 1u);
  EXPECT_EQ(claim_ids(backend.all_claims(0)), (Ids{"a", "b", "c"}));
  // The first "a" is kept: a_again's subject would be "second".
  EXPECT_EQ(backend.get_claim("a")->subject.id, "a");
}

// The back end keeps the claims of a batch: they must own their bytes once
// the call and the batch it was given are gone (heap-held texts and maps, so
// that the sanitizer build sees any read of freed memory).
TEST(MemoryClaimWrites, BatchClaimsStayReadableAfterTheCall) {
  MemoryBackend backend;
  std::vector<Claim> expected;
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    Claim claim = test_claim("claim:with:a:long:heap:held:id:" + n,
                               "subject:with:a:long:heap:held:id:" + n, "binds", "object:" + n);
    claim.subject.external_ids = {{"xref:first:long:key", "value:" + n}, {"second", n}};
    claim.provenance.labels = {{"label:one", "long:label:value:" + n}, {"two", n}, {"3", "x"}};
    claim.payload = ClaimPayload{"schema:with:a:long:name", "{\"n\":" + n + "}"};
    expected.push_back(std::move(claim));
  }
  // The batch gets a temporary copy to move from, so expected stays intact to compare against and
  // the copy is gone once the call returns.
  EXPECT_EQ(backend.insert_claims_batch(std::vector<Claim>(expected), 0), expected.size());
  for (const Claim& claim : expected) {
    EXPECT_EQ(backend.get_claim(claim.claim_id), claim);
    // Every subject id is distinct, so each entity list holds one claim.
    EXPECT_EQ(backend.claim_log.claims_by_entity(claim.subject.id).size(), 1u);
  }
}

TEST(MemoryClaimWrites, SharedContentIdCountsEachStoredClaim) {
  MemoryBackend backend;
  Claim one = test_claim("one");
  Claim two = test_claim("two");
  // Different claim ids with one content id: apply_claim increments the count once per stored
  // claim, giving 2.
  two.content_id = one.content_id;
  EXPECT_EQ(backend.insert_claims_batch({one, two}, 0), 2u);
  EXPECT_EQ(backend.corroboration_counts.at(one.content_id), 2u);
}

TEST(MemoryClaimWrites, SameAsAndNotSameAsClaimsEditTheAliasGroups) {
  MemoryBackend backend;
  ASSERT_TRUE(backend.insert_claim(test_claim("link", "a", "same_as", "b"), 0));
  ASSERT_TRUE(backend.insert_claim(test_claim("other_case", "A", "same_as", "c"), 0));
  EXPECT_EQ(backend.aliases.group_readonly("a"), (UnionFind::MemberSet{"a", "b"}));
  // Ids are linked exactly as stored: "A" is not "a".
  EXPECT_EQ(backend.aliases.group_readonly("A"), (UnionFind::MemberSet{"A", "c"}));

  // The unlink names the pair in the reverse order of the link and still splits the group into
  // singletons.
  ASSERT_TRUE(backend.insert_claim(test_claim("unlink", "b", "not_same_as", "a"), 0));
  EXPECT_EQ(backend.aliases.group_readonly("b"), (UnionFind::MemberSet{"b"}));
  EXPECT_EQ(backend.aliases.group_readonly("a"), (UnionFind::MemberSet{"a"}));
}

TEST(MemoryClaimWrites, RefusedAliasClaimLeavesTheGroupsAlone) {
  MemoryBackend backend;
  ASSERT_TRUE(backend.insert_claim(test_claim("link", "a", "binds", "b"), 0));
  // The reused id "link" makes insert_claim return false before apply_alias_claim, so the same_as
  // never links "a" to "b"; the stored binds claim links nothing either.
  EXPECT_FALSE(backend.insert_claim(test_claim("link", "a", "same_as", "b"), 0));
  EXPECT_EQ(backend.aliases.group_readonly("a"), (UnionFind::MemberSet{"a"}));
}

}  // namespace
}  // namespace quorix

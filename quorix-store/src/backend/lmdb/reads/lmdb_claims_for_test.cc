/*
 * Checks claim reads on the LMDB back end over small GraphQueryTest graphs: name resolution and
 * alias groups, filters with the limit, tombstones, inverse-derived claims and breadth-first
 * levels. Claims are compared by id in answer order, which is seq order within one group member.
 */
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/lmdb/testing/lmdb_graph_fixture.h"

namespace quorix {
namespace {

using testing_support::GraphQueryTest;
using testing_support::ids_of;
using testing_support::link;
using testing_support::tombstone;

using LmdbClaimsFor = GraphQueryTest;

std::vector<std::string> sorted(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST_F(LmdbClaimsFor, FindsClaimsUnderTheNormalisedIdOnly) {
  insert(
      {link("lower", "tp53 gene", "activates", "x"), link("raw", "TP53  Gene", "activates", "y")});
  // The claim under the raw spelling is missed: the padded mixed-case name resolves to the id that
  // "lower" is stored under, and only that id's seqs are read.
  EXPECT_EQ(ids_of(backend_.claims_for("  TP53  Gene ", {}, {}, 0.0, 0)),
            std::vector<std::string>{"lower"});
}

TEST_F(LmdbClaimsFor, AliasGroupGivesEveryMembersClaimsOnce) {
  // "alias" is indexed under both a and b yet comes back once, since a group of several members
  // skips seqs it has already met.
  insert({link("of_a", "a", "activates", "x"), link("of_b", "y", "inhibits", "b"),
          link("alias", "a", "same_as", "b"), link("of_c", "c", "activates", "x"),
          link("raw_alias", "c", "same_as", "C2")});
  const struct {
    const char* name;
    std::vector<std::string> expected;
  } cases[] = {
      {"a", {"alias", "of_a", "of_b"}},
      {"B", {"alias", "of_a", "of_b"}},
      // Known limit (model/aliases/alias_lookup.h): the group's root "C2"
      // normalises to "c2", an id outside the group, so none of the group's
      // claims come back, not even those stored under "c".
      {"c", {}},
  };
  for (const auto& c : cases) {
    // Sorted because which member's claims come first follows the group's member order.
    EXPECT_EQ(sorted(ids_of(backend_.claims_for(c.name, {}, {}, 0.0, 0))), c.expected) << c.name;
  }
  // The link between c and C2 is stored, so the empty answer for c comes from resolution and not
  // from a missing alias.
  EXPECT_EQ(backend_.alias_table().group_readonly("c"), (UnionFind::MemberSet{"c", "C2"}));
}

TEST_F(LmdbClaimsFor, FiltersAndLimit) {
  auto typed = [](std::string id, double confidence, std::string predicate_type,
                  std::string source_type) {
    Claim claim = link(std::move(id), "e", "activates", "x", confidence);
    claim.predicate.predicate_type = std::move(predicate_type);
    claim.provenance.source_type = std::move(source_type);
    return claim;
  };
  // Seq order is insertion order; with the default bound "negative" falls below 0.0 and "nan"
  // fails every bound.
  insert({typed("high", 0.9, "causal", "lit"), typed("zero", 0.0, "", "db"),
          typed("negative", -0.5, "causal", "db"), typed("nan", std::nan(""), "causal", "lit"),
          typed("mid", 0.5, "causal", "lit")});

  const struct {
    std::optional<std::string_view> predicate_type, source_type;
    double min_confidence;
    size_t limit;
    std::vector<std::string> expected;
  } cases[] = {
      {{}, {}, 0.0, 0, {"high", "zero", "mid"}},
      {{}, {}, 0.0, 2, {"high", "zero"}},
      {{}, {}, -1.0, 0, {"high", "zero", "negative", "mid"}},
      {{}, {}, 0.6, 1, {"high"}},
      {{}, {}, 0.95, 0, {}},
      {{}, {}, std::nan(""), 0, {}},
      {"", {}, 0.0, 0, {"zero"}},
      {"causal", {}, 0.0, 0, {"high", "mid"}},
      {{}, "db", -1.0, 0, {"zero", "negative"}},
      {"causal", "lit", 0.0, 1, {"high"}},
  };
  // A NaN bound keeps nothing, as every comparison with NaN is false; an empty predicate type
  // matches only "zero", unlike no filter at all; limit 2 stops at "high" and "zero".
  for (const auto& c : cases) {
    EXPECT_EQ(ids_of(backend_.claims_for("e", c.predicate_type, c.source_type, c.min_confidence,
                                         c.limit)),
              c.expected)
        << c.predicate_type.value_or("-") << " " << c.source_type.value_or("-") << " "
        << c.min_confidence << " " << c.limit;
  }
}

TEST_F(LmdbClaimsFor, LimitCountsShownClaimsAndTombstonesShowWhenRetractedIncluded) {
  insert({link("first", "e", "activates", "x"), link("second", "e", "activates", "y"),
          link("third", "e", "activates", "z")});
  tombstone(backend_, "first");
  // Only appended records count toward the limit, so the hidden tombstone does not use one up.
  EXPECT_EQ(ids_of(backend_.claims_for("e", {}, {}, 0.0, 2)),
            (std::vector<std::string>{"second", "third"}));

  backend_.include_retracted = true;
  // Shown again, the tombstone comes first in seq order and keeps its status.
  const auto claims = backend_.claims_for("e", {}, {}, 0.0, 1);
  ASSERT_EQ(ids_of(claims), std::vector<std::string>{"first"});
  EXPECT_EQ(claims[0].status, ClaimStatus::Tombstoned);
}

TEST_F(LmdbClaimsFor, InverseClaimsComeLastOncePerTripleUnlessStated) {
  Claim causes = link("causes", "x", "causes", "r");
  Claim other_source = link("other_source", "x", "causes", "r");
  other_source.provenance.source_id = "doi:2";
  insert({causes, other_source, link("stated", "y", "activates", "r"),
          link("stated_back", "r", "activated_by", "y"),
          link("no_inverse", "z", "interacts_with", "r"), link("outgoing", "r", "inhibits", "w")});

  const auto direct = backend_.claims_for_with_inverse("R", {}, {}, 0.0, false);
  EXPECT_EQ(direct, backend_.claims_for("R", {}, {}, 0.0, 0));
  const auto with_inverse = backend_.claims_for_with_inverse("R", {}, {}, 0.0, true);
  // One claim is added after the direct ones, which keep their order: "other_source" repeats the
  // triple of "causes", and "stated" already has "stated_back".
  ASSERT_EQ(with_inverse.size(), direct.size() + 1);
  EXPECT_TRUE(std::equal(direct.begin(), direct.end(), with_inverse.begin()));

  // The derived claim copies "causes" except for "inv:" before the id, swapped ends, caused_by as
  // predicate and inverse_derived as method.
  Claim expected = causes;
  expected.claim_id = "inv:causes";
  std::swap(expected.subject, expected.object);
  expected.predicate.id = "caused_by";
  expected.provenance.method = "inverse_derived";
  EXPECT_EQ(with_inverse.back(), expected);
}

TEST_F(LmdbClaimsFor, BreadthFirstLevelsRepeatTheClaimThatLedOn) {
  insert({link("ab", "a", "activates", "b"), link("bc", "b", "activates", "c"),
          link("cd", "c", "activates", "d")});
  using Rows = std::vector<std::pair<std::string, size_t>>;
  auto rows = [&](size_t max_depth) {
    Rows out;
    for (const auto& [claim, depth] : backend_.bfs_claims("A", max_depth)) {
      out.emplace_back(claim.claim_id, depth);
    }
    return out;
  };
  // At depth 2 the frontier is b: ab, met at level 1, repeats before bc, which has the higher seq
  // under b.
  EXPECT_EQ(rows(0), Rows{});
  EXPECT_EQ(rows(1), (Rows{{"ab", 1}}));
  EXPECT_EQ(rows(2), (Rows{{"ab", 1}, {"ab", 2}, {"bc", 2}}));
  EXPECT_EQ(rows(3), (Rows{{"ab", 1}, {"ab", 2}, {"bc", 2}, {"bc", 3}, {"cd", 3}}));

  tombstone(backend_, "bc");
  // With bc hidden, c is never reached, so level 3 has no frontier.
  EXPECT_EQ(rows(3), (Rows{{"ab", 1}, {"ab", 2}}));
}

}  // namespace
}  // namespace quorix

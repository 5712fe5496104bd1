/*
 * Tests how the memory back end's single and batch status changes record overrides and tombstones
 * and move a content id's corroboration count. A single change that retracts a claim lowers the
 * count of its content id. A later revival, single or batch, raises the count again only if that
 * retraction lowered it. Batch retractions set overrides and tombstones without touching counts.
 * The stored claim keeps its inserted status while get_claim reports the override.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "backend/memory/memory_backend.h"
#include "backend/memory/memory_test_support.h"

namespace quorix {
namespace {

using testing_support::test_claim;

// Claims x and y share one content id; z has its own.
class MemoryStatusUpdates : public ::testing::Test {
 protected:
  // SetUp gives x and y one content id, so retracting either moves the same count, which starts at
  // 2; z keeps its own id and stays apart from that count.
  void SetUp() override {
    Claim x = test_claim("x");
    Claim y = test_claim("y");
    x.content_id = y.content_id = kShared;
    ASSERT_EQ(backend_.insert_claims_batch({x, y, test_claim("z")}, 0), 3u);
  }

  // Returns false both for an unknown id and for an error, but an error also fails the test
  // through EXPECT_TRUE, so a false with a passing expectation means the id was unknown.
  bool update(const std::string& id, ClaimStatus status) {
    auto updated = backend_.update_claim_status(id, status);
    EXPECT_TRUE(updated.has_value());
    return updated.has_value() && *updated;
  }
  // at() throws if the shared content id has no count entry, which would show that the insert in
  // SetUp did not record it.
  uint32_t shared_count() const { return backend_.corroboration_counts.at(kShared); }

  static constexpr const char* kShared = "shared";
  MemoryBackend backend_;
};

// Neither path records anything for an id the back end does not hold: the single change returns
// false and the batch counts zero applied pairs.
TEST_F(MemoryStatusUpdates, UnknownIdIsFalseAndChangesNothing) {
  EXPECT_FALSE(update("never", ClaimStatus::Tombstoned));
  EXPECT_EQ(backend_.update_claim_status_batch({{"never", ClaimStatus::Archived}}), 0u);
  EXPECT_TRUE(backend_.status_overrides.empty());
  EXPECT_TRUE(backend_.tombstoned.empty());
}

// Each step's count follows from the one before, starting at 2: retracting x gives 1; retracting
// it again leaves 1 because x is already tombstoned; Active revives x to 2; Verified on
// never-retracted y leaves 2; x and y retracted give 1 and 0; Disputed, like Active, revives x to
// 1.
TEST_F(MemoryStatusUpdates, SingleChangesMoveTheCorroborationCount) {
  const struct {
    const char* id;
    ClaimStatus status;
    uint32_t expected;
  } steps[] = {
      {"x", ClaimStatus::Tombstoned, 1},  // retract
      {"x", ClaimStatus::Tombstoned, 1},  // retracting again counts once
      {"x", ClaimStatus::Active, 2},      // revive
      {"y", ClaimStatus::Verified, 2},    // never retracted
      {"x", ClaimStatus::Tombstoned, 1},
      {"y", ClaimStatus::Tombstoned, 0},
      {"x", ClaimStatus::Disputed, 1},
  };
  for (const auto& step : steps) {
    EXPECT_TRUE(update(step.id, step.status));
    EXPECT_EQ(shared_count(), step.expected) << step.id << " " << claim_status_name(step.status);
    // Only the latest status decides membership in tombstoned, so a revival removes the id again.
    EXPECT_EQ(backend_.tombstoned.contains(step.id), step.status == ClaimStatus::Tombstoned);
    EXPECT_EQ(backend_.status_overrides.at(step.id), step.status);
  }
}

// Both claims end tombstoned, yet the shared count stays 2 because batch retractions do not lower
// it.
TEST_F(MemoryStatusUpdates, BatchLeavesCorroborationCountsAlone) {
  EXPECT_EQ(backend_.update_claim_status_batch(
                {{"x", ClaimStatus::Tombstoned}, {"y", ClaimStatus::Tombstoned}}),
            2u);
  EXPECT_EQ(shared_count(), 2u);
  EXPECT_EQ(backend_.tombstoned, (std::unordered_set<std::string>{"x", "y"}));
}

// Single (S) and batch (B) changes of x and y in every order that mixes
// them: only a retraction that lowered the count is undone by a revival,
// so the count never exceeds the two claims and a retraction followed by a
// revival of the same claim leaves it where it was.
TEST(MemoryCorroboration, RevivalRaisesTheCountOnlyForRetractionsThatLoweredIt) {
  struct Step {
    bool batch;
    const char* id;
    ClaimStatus status;
  };
  constexpr ClaimStatus kRetract = ClaimStatus::Tombstoned;
  constexpr ClaimStatus kRevive = ClaimStatus::Active;
  const struct {
    const char* name;
    std::vector<Step> steps;
    uint32_t expected;
  } cases[] = {
      {"S retract, B revive", {{false, "x", kRetract}, {true, "x", kRevive}}, 2},
      {"B retract, S revive", {{true, "x", kRetract}, {false, "x", kRevive}}, 2},
      {"B retract, B revive", {{true, "x", kRetract}, {true, "x", kRevive}}, 2},
      {"S retract, B retract, S revive",
       {{false, "x", kRetract}, {true, "x", kRetract}, {false, "x", kRevive}}, 2},
      {"S retract x, B revive y", {{false, "x", kRetract}, {true, "y", kRevive}}, 1},
      {"S retract x and y, B revive both",
       {{false, "x", kRetract}, {false, "y", kRetract}, {true, "x", kRevive}, {true, "y", kRevive}},
       2},
      {"S retract, B revive twice, S retract",
       {{false, "x", kRetract}, {true, "x", kRevive}, {true, "x", kRevive}, {false, "x", kRetract}},
       1},
      {"B retract both, S revive both",
       {{true, "x", kRetract}, {true, "y", kRetract}, {false, "x", kRevive}, {false, "y", kRevive}},
       2},
  };
  // Each case starts from a fresh back end so counts from one case cannot leak into the next.
  for (const auto& c : cases) {
    MemoryBackend backend;
    Claim x = test_claim("x");
    Claim y = test_claim("y");
    x.content_id = y.content_id = "shared";
    ASSERT_EQ(backend.insert_claims_batch({x, y}, 0), 2u);
    for (const Step& step : c.steps) {
      if (step.batch) {
        EXPECT_EQ(backend.update_claim_status_batch({{step.id, step.status}}), 1u) << c.name;
      } else {
        EXPECT_TRUE(*backend.update_claim_status(step.id, step.status)) << c.name;
      }
      // Checked after every step, not only at the end, so a revival that pushes the count above
      // the two claims is caught where it happens.
      EXPECT_LE(backend.corroboration_counts.at("shared"), 2u) << c.name;
    }
    EXPECT_EQ(backend.corroboration_counts.at("shared"), c.expected) << c.name;
  }
}

// Pairs apply in the given order: z is tombstoned then archived, so the last status wins and z
// leaves tombstoned; the unknown id is skipped and not counted, giving 2.
TEST_F(MemoryStatusUpdates, BatchAppliesPairsInOrderAndCountsKnownIds) {
  EXPECT_EQ(backend_.update_claim_status_batch({{"never", ClaimStatus::Tombstoned},
                                                {"z", ClaimStatus::Tombstoned},
                                                {"z", ClaimStatus::Archived}}),
            2u);
  EXPECT_EQ(backend_.status_overrides.at("z"), ClaimStatus::Archived);
  EXPECT_FALSE(backend_.tombstoned.contains("z"));
  EXPECT_FALSE(backend_.status_overrides.contains("never"));
}

// The override sits beside the claim log: the logged claim stays Active while get_claim reports
// the overridden status.
TEST_F(MemoryStatusUpdates, StoredClaimKeepsItsInsertedStatus) {
  EXPECT_TRUE(update("z", ClaimStatus::Tombstoned));
  EXPECT_EQ(backend_.claim_log.get("z")->status, ClaimStatus::Active);
  EXPECT_EQ(backend_.get_claim("z")->status, ClaimStatus::Tombstoned);
}

}  // namespace
}  // namespace quorix

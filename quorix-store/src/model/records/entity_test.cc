/*
 * Tests the entity record codec, the view built from an entity, and per-source averaging. The
 * codec tests pin exact encoded sizes and byte layout, round-trip through operator==, and check
 * that every truncated prefix fails to decode.
 */
#include "model/records/entity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorix {
namespace {

TEST(EntityDataTest, EncodedSizeAndRoundTrip) {
  struct Case {
    const char* name;
    EntityData entity;
    uint64_t size;
  };
  const Case cases[] = {
      {"empty", {}, 40},
      {"texts", {"e1", "gene", "G", {}, -5}, 40 + 2 + 4 + 1},
      {"external ids", {"", "", "", {{"k", "vv"}, {"key", ""}}, 7}, 40 + (16 + 3) + (16 + 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = encode_record(c.entity);
    EXPECT_EQ(bytes.size(), c.size);
    auto decoded = decode_entity_data(bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
    EXPECT_EQ(*decoded, c.entity);
  }
}

TEST(EntityDataTest, FieldsAreStoredInOrderLittleEndian) {
  const EntityData entity{"i", "t", "n", {}, 0x0102};
  using namespace std::string_literals;
  // Each text is an 8-byte little-endian length followed by its bytes, the empty map is eight zero
  // bytes, and 0x0102 is written low byte first.
  const std::string expected = "\1\0\0\0\0\0\0\0i"s
                               "\1\0\0\0\0\0\0\0t"s
                               "\1\0\0\0\0\0\0\0n"s
                               "\0\0\0\0\0\0\0\0"s
                               "\2\1\0\0\0\0\0\0"s;
  EXPECT_EQ(encode_record(entity), expected);
}

TEST(EntityDataTest, DecodeFailsWhenBytesEndEarly) {
  const std::string bytes = encode_record(EntityData{"e1", "gene", "G", {{"k", "v"}}, 9});
  // Every strict prefix, from zero bytes up to one short of the full record, must fail.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(decode_entity_data(bytes.substr(0, cut)).has_value()) << "cut at " << cut;
  }
}

TEST(EntityViewTest, FromEntityCopiesAllButCreatedAt) {
  const EntityData entity{"e1", "gene", "Gene One", {{"ncbi", "42"}}, 123};
  EXPECT_EQ(EntityView::from_entity(entity, 5),
            (EntityView{"e1", "Gene One", "gene", {{"ncbi", "42"}}, 5}));

  const EntityData bare{"e2", "drug", "", {}, 0};
  EXPECT_TRUE(EntityView::from_entity(bare, 0).external_ids.empty());
}

TEST(AverageSourceCountsTest, DividesSumByCount) {
  EXPECT_TRUE(average_source_counts({}).empty());

  const auto rows = average_source_counts({{"s1", {4, 3.0}}});
  ASSERT_EQ(rows.size(), 1u);
  // 3.0 / 4 is exactly 0.75, so exact double equality holds.
  EXPECT_EQ(rows[0], (SourceCount{"s1", 4, 0.75}));
}

TEST(AverageSourceCountsTest, ZeroCountGivesFloatQuotient) {
  const auto rows = average_source_counts({{"nan", {0, 0.0}}, {"inf", {0, 1.0}}});
  ASSERT_EQ(rows.size(), 2u);
  // Rows come in unordered map order, so each row is checked by its source id rather than its
  // index.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.source_id);
    EXPECT_EQ(row.count, 0u);
    // Here 0.0 / 0 gives NaN, while 1.0 / 0 gives positive infinity.
    if (row.source_id == "nan") {
      EXPECT_TRUE(std::isnan(row.avg_confidence));
    } else {
      EXPECT_EQ(row.avg_confidence, std::numeric_limits<double>::infinity());
    }
  }
}

}  // namespace
}  // namespace quorix

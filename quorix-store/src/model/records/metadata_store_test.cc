/*
 * Tests that JSON registrations are stored as compact canonical text, that registering a key again
 * replaces its entry, that the encoded size equals the sum of its length prefixes and bytes and
 * round-trips, and that every truncated encoding fails to decode.
 */
#include "model/records/metadata_store.h"

#include <gtest/gtest.h>

namespace quorix {
namespace {

// Keys are sorted at every level, so the nested object's keys "c" and "d" are reordered too.
TEST(MetadataStoreTest, JsonValuesAreStoredAsCompactSortedText) {
  struct Case {
    const char* name;
    JsonValue value;
    const char* stored;
  };
  const Case cases[] = {
      {"array", JsonValue::array({1, true, nullptr}), "[1,true,null]"},
      {"nested object",
       JsonValue{{"b", 1}, {"a", JsonValue{{"d", "x y"}, {"c", JsonValue::array()}}}},
       R"({"a":{"c":[],"d":"x y"},"b":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MetadataStore store;
    store.register_predicate("p", c.value);
    store.register_payload_schema("s", c.value);
    EXPECT_EQ(store.predicate_constraints.at("p"), c.stored);
    EXPECT_EQ(store.payload_schemas.at("s"), c.stored);
  }
}

TEST(MetadataStoreTest, RegisteringAgainReplaces) {
  MetadataStore store;
  store.register_predicate("p", JsonValue{{"max", 1}});
  store.register_predicate("p", JsonValue{{"min", 2}});
  store.register_payload_schema("s", JsonValue("old"));
  store.register_payload_schema("s", JsonValue("new"));
  store.register_vocabulary("ns", {{"gene"}, {"causal"}, {"paper"}});
  // The second registration replaces the whole vocabulary: the predicate and source lists that
  // held "causal" and "paper" end up empty rather than merged.
  store.register_vocabulary("ns", {{"drug"}, {}, {}});

  EXPECT_EQ(store.predicate_constraints,
            (std::unordered_map<std::string, std::string>{{"p", R"({"min":2})"}}));
  EXPECT_EQ(store.payload_schemas,
            (std::unordered_map<std::string, std::string>{{"s", R"("new")"}}));
  ASSERT_EQ(store.vocabularies.size(), 1u);
  EXPECT_EQ(store.vocabularies.at("ns"), (Vocabulary{{"drug"}, {}, {}}));
}

MetadataStore sample_store() {
  MetadataStore store;
  store.register_vocabulary("ns", {{"gene", "drug"}, {"causal"}, {}});
  // An empty namespace with an empty vocabulary is still an entry and is still encoded.
  store.register_vocabulary("", {});
  store.register_predicate("activates", JsonValue::array({1, true, nullptr}));
  store.register_payload_schema("schema", JsonValue{{"type", "object"}});
  return store;
}

TEST(MetadataStoreTest, EncodedSizeAndRoundTrip) {
  struct Case {
    const char* name;
    MetadataStore store;
    uint64_t size;
  };
  // 24 is the three map counts. "ns" takes 8+2, its three list counts take 24, "gene" takes 8+4
  // and "ab" takes 8+2. In the sample store, "activates" with "[1,true,null]" takes 16 bytes of
  // prefixes plus 9+13 bytes of text, and "schema" with {"type":"object"} takes 16+6+17.
  const Case cases[] = {
      {"empty", {}, 24},
      {"vocabularies only",
       [] {
         MetadataStore m;
         m.register_vocabulary("ns", {{"gene"}, {}, {"ab"}});
         return m;
       }(),
       24 + (8 + 2 + 24) + (8 + 4) + (8 + 2)},
      {"all three maps", sample_store(),
       24 + (8 + 2 + 24 + 12 + 12 + 14) + (8 + 0 + 24) + (16 + 9 + 13) + (16 + 6 + 17)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = encode_record(c.store);
    EXPECT_EQ(bytes.size(), c.size);
    auto decoded = decode_metadata_store(bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
    EXPECT_EQ(*decoded, c.store);
  }
}

TEST(MetadataStoreTest, DecodeFailsWhenBytesEndEarly) {
  const std::string bytes = encode_record(sample_store());
  // Every prefix from 0 bytes up to one byte short fails. Even dropping only the last byte cuts
  // the final schema text, whose length prefix then exceeds what remains.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(decode_metadata_store(bytes.substr(0, cut)).has_value()) << "cut at " << cut;
  }
}

}  // namespace
}  // namespace quorix

/*
 * Tests the claim record codec: the exact bytes encode_claim writes, that claim_encoded_size
 * agrees with them, that decode_claim round-trips empty and rich claims, which errors corrupt or
 * cut bytes give, and how stored payload text is made canonical. Several tests patch an encoded
 * all-empty claim at fixed offsets, so the constants below must change with any change to the
 * layout.
 */
#include "model/records/claim_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorix {
namespace {

// Offsets into the encoding of a claim whose texts are all empty.
constexpr size_t kSubjectExternalIdsAt = 40;  // claim_id, content_id, 3 subject texts
// 120 = 40, plus 8 for the subject's external_ids count, 16 for the predicate's two texts, 32 for
// the object's three texts and map count, 8 for the confidence and 16 for source_type and
// source_id; the byte here is the method's option tag.
constexpr size_t kMethodTagAt = 120;          // ... confidence, source_type, source_id
// 152 = 172 minus 8 for expires_at, 8 for the empty namespace's length and 4 for the status, so
// the status is the four bytes from 152 to 155.
constexpr size_t kStatusAt = 152;             // 172 - expires_at - namespace - status

// Sets every field, with edge values: non-ASCII texts, a negative zero confidence, an optional
// text present but empty (organization), a negative timestamp and the largest expires_at.
Claim rich_claim() {
  Claim c;
  c.claim_id = "claim-0001";
  c.content_id = "content-\xC3\xA9";
  c.subject = {"gene:TP53", "gene", "Tumour protein p53", {{"hgnc", "11998"}, {"uniprot", "P04637"}}};
  c.predicate = {"activates", "causal"};
  c.object = {"gene:MDM2", "gene", "M\xC3\xBC\xC3\xB1ster \xF0\x9F\xA7\xAC", {{"hgnc", "6973"}}};
  // Negative zero compares equal to 0.0, so the round-trip test checks its sign bit separately.
  c.confidence = -0.0;
  c.provenance.source_type = "paper";
  c.provenance.source_id = "doi:10/xyz";
  c.provenance.method = "manual";
  c.provenance.chain = {"a", "", "c\xE2\x82\xAC"};
  c.provenance.model_version = "v2";
  c.provenance.organization = "";
  c.provenance.project = "p";
  c.provenance.agent_id = "agent-7";
  c.provenance.source_version = "3";
  c.provenance.labels = {{"k", "v"}, {"lang", "\xE6\x97\xA5\xE6\x9C\xAC"}};
  c.embedding = std::vector<double>{0.5, -1e300, 3.0};
  c.payload = ClaimPayload::from_value(
      "schema/1", JsonValue::parse(R"({"n": [1, -2, 2.5], "s": "\u00e9\"", "z": null})"));
  c.timestamp = -1700000000;
  c.status = ClaimStatus::Disputed;
  c.namespace_ = "ns";
  c.expires_at = INT64_MAX;
  return c;
}

// Stores data_json without parsing it, so tests can encode payload text that is not canonical or
// not JSON at all.
Claim claim_with_payload_text(std::string data_json) {
  Claim c;
  c.payload = ClaimPayload{"s", std::move(data_json)};
  return c;
}

// Returns "(decoded)" on success, so a case that expects an error fails visibly instead of reading
// an absent error.
std::string decode_error(std::string_view bytes) {
  auto decoded = decode_claim(bytes);
  return decoded ? "(decoded)" : decoded.error().text;
}

// Every length and count is 0, both option tags are 0, 0.0 has all-zero bits and Active is index
// 0, so all 172 bytes are zero.
TEST(ClaimCodecTest, EmptyClaimIs172ZeroBytesAndRoundTrips) {
  const std::string bytes = encode_claim(Claim{});
  EXPECT_EQ(bytes, std::string(172, '\0'));
  EXPECT_EQ(claim_encoded_size(Claim{}), 172u);
  auto decoded = decode_claim(bytes);
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ(*decoded, Claim{});
}

TEST(ClaimCodecTest, RichClaimRoundTrips) {
  const Claim claim = rich_claim();
  const std::string bytes = encode_claim(claim);
  EXPECT_EQ(claim_encoded_size(claim), bytes.size());
  auto decoded = decode_claim(bytes);
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ(*decoded, claim);
  EXPECT_TRUE(std::signbit(decoded->confidence));
}

// 172, plus each text's bytes, 8 per present optional text, 8 per chain
// element, 16 per map entry, 8 + 8n for an embedding, 16 for a payload.
TEST(ClaimCodecTest, SizeFollowsTheFixedPartPlusVariableParts) {
  Claim c;
  c.claim_id = "abc";                               // 3
  c.provenance.method = "m";                        // 8 + 1
  c.provenance.chain = {"x", "yz"};                 // 16 + 3
  c.provenance.labels = {{"k", "v"}};               // 16 + 2
  c.embedding = std::vector<double>{1.0, 2.0};      // 8 + 16
  c.payload = ClaimPayload{"s", "1"};               // 16 + 2
  // The parts add 91 bytes, 263 in all; the second check shows that the write pass fills exactly
  // what the size pass counted.
  EXPECT_EQ(claim_encoded_size(c), 172u + 3 + 9 + 19 + 18 + 24 + 18);
  EXPECT_EQ(encode_claim(c).size(), claim_encoded_size(c));
}

// Lowest byte first, `width` bytes long: le(1, 4) is 01 00 00 00.
std::string le(uint64_t v, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}
std::string text_bytes(std::string_view s) { return le(s.size(), 8) + std::string(s); }
std::string present(std::string_view s) { return "\x01" + text_bytes(s); }

TEST(ClaimCodecTest, FieldsAreWrittenInLayoutOrder) {
  Claim c;
  c.claim_id = "i";
  c.content_id = "c";
  c.subject = {"s", "t", "d", {}};
  c.predicate = {"p", "q"};
  c.object = {"o", "u", "e", {}};
  c.confidence = 1.0;
  c.provenance = {"S", "I", "M", {"h"}, "V", "O", "P", "A", "R", {}};
  c.timestamp = 1;
  c.status = ClaimStatus::Archived;
  c.namespace_ = "n";
  c.expires_at = 2;
  const std::string no_entries = le(0, 8);
  const std::string absent(1, '\0');
  // 0x3FF0000000000000 is the IEEE 754 bit pattern of 1.0; the two absent tags are the embedding
  // and the payload, and Archived is written as the u32 1.
  const std::string expected =
      text_bytes("i") + text_bytes("c") +
      text_bytes("s") + text_bytes("t") + text_bytes("d") + no_entries +
      text_bytes("p") + text_bytes("q") +
      text_bytes("o") + text_bytes("u") + text_bytes("e") + no_entries +
      le(0x3FF0000000000000, 8) +
      text_bytes("S") + text_bytes("I") + present("M") + le(1, 8) + text_bytes("h") +
      present("V") + present("O") + present("P") + present("A") + present("R") + no_entries +
      absent + absent + le(1, 8) + le(1, 4) + text_bytes("n") + le(2, 8);
  EXPECT_EQ(encode_claim(c), expected);
}

TEST(ClaimCodecTest, StatusIsItsIndexAsU32) {
  Claim c;
  c.status = ClaimStatus::Verified;
  // Verified has index 4, so the four bytes are 04 00 00 00.
  EXPECT_EQ(encode_claim(c).substr(kStatusAt, 4), std::string("\x04\x00\x00\x00", 4));
}

TEST(ClaimCodecTest, CorruptBytesFailWithTheirText) {
  const std::string empty = encode_claim(Claim{});
  Claim named;
  named.claim_id = "ab";
  const std::string with_id = encode_claim(named);
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  };
  auto patched = [](std::string bytes, size_t at, std::string_view with) {
    return bytes.replace(at, with.size(), with);
  };
  // with_id starts with the claim_id's length 2, and "ab" follows at offset 8. A 5-byte cut ends
  // inside that length, and a 9-byte cut holds only one of the two text bytes; that cut fails with
  // an empty io message.
  const Case cases[] = {
      {"status 7", patched(empty, kStatusAt, "\x07"),
       "invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {"option tag 2", patched(empty, kMethodTagAt, "\x02"), "tag for enum is not valid, found 2"},
      {"FF FE text", patched(with_id, 8, "\xFF\xFE"),
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"text ends inside a character", patched(with_id, 8, "a\xC3"),
       "string is not valid utf8: incomplete utf-8 byte sequence from index 1"},
      {"cut inside the first length", with_id.substr(0, 5), "io error: unexpected end of file"},
      {"cut inside a text's bytes", with_id.substr(0, 9), "io error: "},
      {"cut inside expires_at", with_id.substr(0, with_id.size() - 1),
       "io error: unexpected end of file"},
      {"empty input", "", "io error: unexpected end of file"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_error(c.bytes), c.error) << c.what;
}

// Cut 0 is the empty input. No prefix may decode, or give anything but one of the two io errors.
TEST(ClaimCodecTest, EveryCutOfARichClaimFails) {
  const std::string bytes = encode_claim(rich_claim());
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    const std::string error = decode_error(std::string_view(bytes).substr(0, cut));
    EXPECT_TRUE(error == "io error: " || error == "io error: unexpected end of file")
        << "cut at " << cut << ": " << error;
  }
}

TEST(ClaimCodecTest, BytesAfterTheClaimAreIgnored) {
  const Claim claim = rich_claim();
  auto decoded = decode_claim(encode_claim(claim) + "trailing junk");
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ(*decoded, claim);
}

// Sizes and then writes a two-entry map with the same sinks that encode_claim uses.
TEST(ClaimCodecTest, RepeatedMapKeyKeepsTheLaterValue) {
  const std::vector<std::pair<std::string, std::string>> entries = {{"k", "first"}, {"k", "second"}};
  SizeSink sizer;
  encode_text_map(sizer, entries);
  std::string map_bytes(sizer.size(), '\0');
  BufferSink sink(map_bytes.data());
  encode_text_map(sink, entries);

  std::string bytes = encode_claim(Claim{});
  // Replaces the subject's 8-byte zero count with the whole map encoding. The record grows, but
  // the bytes after it are unchanged, so it still decodes.
  bytes.replace(kSubjectExternalIdsAt, 8, map_bytes);
  auto decoded = decode_claim(bytes);
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ(decoded->subject.external_ids, (TextMap{{"k", "second"}}));
}

TEST(ClaimCodecTest, PayloadTextIsParsedAndKeptCanonical) {
  struct Case {
    std::string stored;
    std::string decoded;  // the kept text, or the decode error
  };
  // In the canonical print, keys come in order, whitespace is dropped, a repeated key keeps its
  // later value, \/ becomes /, and numbers take one form: -0 becomes -0.0 and 1E5 becomes 1e+05.
  // Nesting is accepted to depth 127 and fails at 128.
  const Case cases[] = {
      {R"( {"b": 1, "a": [1, 2]} )", R"({"a":[1,2],"b":1})"},
      {R"({"a":[1,2.5,"\u0001"],"b":null})", R"({"a":[1,2.5,"\u0001"],"b":null})"},
      {R"({"a":1,"a":"\/"})", R"({"a":"/"})"},
      {R"([-0,1.50,1E5])", R"([-0.0,1.5,1e+05])"},
      {std::string(127, '[') + std::string(127, ']'), std::string(127, '[') + std::string(127, ']')},
      {std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded at line 1 column 128"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_claim(encode_claim(claim_with_payload_text(c.stored)));
    // The payload is dereferenced only on success; every stored text here gives a present payload.
    const std::string got = decoded ? decoded->payload->data_json : decoded.error().text;
    EXPECT_EQ(got, c.decoded) << c.stored;
  }
}

TEST(ClaimCodecTest, PayloadFromValuePrintsCanonicalTextOnce) {
  const ClaimPayload payload =
      ClaimPayload::from_value("s", JsonValue::parse(R"({"b": 1, "a": ["x/\u00e9", 2.0]})"));
  EXPECT_EQ(payload.data_json, "{\"a\":[\"x/\xC3\xA9\",2.0],\"b\":1}");
  EXPECT_EQ(payload.data()["a"][0], "x/\xC3\xA9");
}

TEST(ClaimCodecTest, LegacyProvenanceMovesItsSixFields) {
  // model_version is absent, so the test also checks that an absent optional stays absent and does
  // not become empty.
  LegacyProvenance legacy{"paper", "p1", "m", {"a", "b"}, std::nullopt, "org"};
  Provenance expected;
  expected.source_type = "paper";
  expected.source_id = "p1";
  expected.method = "m";
  expected.chain = {"a", "b"};
  expected.organization = "org";
  EXPECT_EQ(provenance_from_legacy(std::move(legacy)), expected);
}

}  // namespace
}  // namespace quorix

/*
 * Checks the stored claim value from both ends: the writer's output is a tagged standard frame
 * that decodes back to the same claim, and the reader accepts every tag, framing and older record
 * layout. Record layouts and frames that the writer no longer makes are built by hand with
 * build_record and zstd_frame. Failures are compared as full messages, so each step's prefix and
 * the decoder's text are pinned down. The decompression cap is tested both with a small cap and
 * with a header that declares too much.
 */
#include "model/records/stored_claim.h"

#include <gtest/gtest.h>

#include <string>

#include "model/records/claim_codec.h"
#include "model/records/stored_claim_test_support.h"

namespace quorix {
namespace {

using testing_support::build_record;
using testing_support::zstd_frame;

// Fills every field, including the optional ones and non-ASCII bytes in the object name, so a
// round trip that drops or mangles any field fails the equality checks.
Claim sample_claim() {
  Claim c;
  c.claim_id = "c-1";
  c.content_id = "content";
  c.subject = {"gene:a", "gene", "A", {{"x", "1"}}};
  c.predicate = {"activates", "causal"};
  c.object = {"gene:b", "gene", "B\xC3\xA9", {}};
  c.confidence = 0.75;
  c.provenance.source_type = "paper";
  c.provenance.source_id = "doi:1";
  c.provenance.method = "manual";
  c.provenance.chain = {"up"};
  c.provenance.organization = "org";
  c.provenance.project = "proj";
  c.provenance.agent_id = "agent";
  c.provenance.source_version = "2";
  c.provenance.labels = {{"k", "v"}};
  c.embedding = std::vector<double>{1.0, 2.0};
  c.payload = ClaimPayload{"schema", R"({"a":1})"};
  c.timestamp = 42;
  c.status = ClaimStatus::Archived;
  c.namespace_ = "ns";
  c.expires_at = 99;
  return c;
}

// The older layouts: provenance stops after organization; a LegacyClaim also
// stops after status.
std::string legacy_record(const Claim& c, bool with_namespace_and_expiry) {
  return build_record([&](auto& s) {
    s.text(c.claim_id);
    s.text(c.content_id);
    encode_fields(s, c.subject);
    encode_fields(s, c.predicate);
    encode_fields(s, c.object);
    s.f64(c.confidence);
    s.text(c.provenance.source_type);
    s.text(c.provenance.source_id);
    encode_optional_text(s, c.provenance.method);
    encode_text_list(s, c.provenance.chain);
    encode_optional_text(s, c.provenance.model_version);
    encode_optional_text(s, c.provenance.organization);
    // Each 1 marks the following optional, first the embedding and then the payload, as present;
    // both are dereferenced here, so the claim passed in must carry them.
    s.u8(1);
    s.u64(c.embedding->size());
    for (double d : *c.embedding) s.f64(d);
    s.u8(1);
    encode_fields(s, *c.payload);
    s.i64(c.timestamp);
    s.u32(static_cast<uint32_t>(c.status));
    if (with_namespace_and_expiry) {
      s.text(c.namespace_);
      s.i64(c.expires_at);
    }
  });
}

// Clears the provenance fields that the legacy layouts do not carry, which gives the claim a
// legacy record decodes to; legacy_record writes model_version, but sample_claim never assigns it.
Claim without_new_provenance_fields(Claim c) {
  c.provenance.project.reset();
  c.provenance.agent_id.reset();
  c.provenance.source_version.reset();
  c.provenance.labels.clear();
  return c;
}

// Turns a result into its error message, or into a fixed marker when it decodes, so a value that
// unexpectedly decodes fails the comparison instead of reading error() from a success.
std::string decode_failure(std::string_view value) {
  auto decoded = decode_stored_claim(value);
  return decoded ? "(decoded)" : decoded.error().message();
}

TEST(StoredClaimTest, WrittenValueIsTaggedZstdOfTheRecord) {
  const Claim claim = sample_claim();
  auto value = encode_stored_claim(claim);
  ASSERT_TRUE(value) << value.error().message();
  ASSERT_EQ(value->front(), static_cast<char>(kClaimTagZstd));
  const std::string record = encode_claim(claim);
  // One byte more than the record: a frame holding extra content would fill that byte or fail, so
  // a count equal to record.size() shows the content is exactly the record's length.
  std::string plain(record.size() + 1, '\0');
  EXPECT_EQ(ZSTD_decompress(plain.data(), plain.size(), value->data() + 1, value->size() - 1),
            record.size());
  auto decoded = decode_stored_claim(*value);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, claim);
}

// A claim as a lexical load writes it: long enough for its literals to be
// worth coding, which values written before literals were stored raw did.
Claim lexical_claim() {
  Claim c;
  c.claim_id = "wn:claim:0b7c3e5f2a9d41c8e6b1f0a3d5c7e9b2a4f6d8c0";
  c.content_id = "wn:content:9e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b3a2f1e0d";
  c.subject = {"wn:word:entity", "word", "entity", {{"wordnet", "entity"}}};
  c.predicate = {"has_sense", "sense"};
  c.object = {"wn:synset:noun:00001740", "synset", "entity", {}};
  c.confidence = 1.0;
  c.provenance.source_type = "lexical_database";
  c.provenance.source_id = "wordnet:data.noun";
  c.provenance.method = "index_file";
  c.provenance.organization = "Princeton University";
  c.provenance.project = "wordnet";
  c.provenance.source_version = "3.0";
  c.provenance.labels = {{"pointer_symbol", "@"}};
  c.payload = ClaimPayload{"wordnet.sense.v1",
                           R"j({"gloss":"that which is perceived or known or inferred to have its own )j"
                           R"j(distinct existence (living or nonliving)","sense_number":1})j"};
  c.timestamp = 1164931200;
  c.status = ClaimStatus::Active;
  c.namespace_ = "wordnet";
  return c;
}

// Parses two hex digits per byte; a trailing odd digit is dropped, and a pair that starts with a
// non-hex character makes std::stoi throw.
std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

// Stored values keep decoding across the change to raw literals: one
// written before it (Huffman-coded literals, kept here as written) and one
// written now decode to the same claim.
TEST(StoredClaimTest, ValuesWrittenWithAndWithoutCodedLiteralsDecodeAlike) {
  const Claim claim = lexical_claim();
  const std::string written_before = from_hex(
    "0128b52ffd60a701050d00f6d74e327049da06fcffffffffffff3a0361b3d62c4bb5320d51ea2fb972c7c960d4c3d966"
    "9b596bb36d4a37c27df1470985d79f5b0a42004100420012e198d7c04454b023178ef1166411c18c6c5ce229a01317cc"
    "68effc3e9759701115b27188c760072622e396644fc10bc89ac870089960063a6fb546bb08369f9605fe98beb4025cdd"
    "73efe21339d8108e76d7614185ddd5386cadb59a3fa6b7e7ea91da7c3ab001b83ad7a73a6800c3b30b487619229d0022"
    "dfefdc229d53435ccc02b515041b9ad43be895a6d43aa30725c2ee5260d2b23824cb209aaf11a90fe5f79e8e86b530bb"
    "0bc92691ef4a596a7fa07c3e436feac040b21cb57c201cbd77092401bbbbbbdb603a2648604da1fc1a0f7f14054a029f"
    "fee02d7584403174feda10560fbdbf7654f55bb1e420355f45a694a5b74fd321283a5564a9195276a82d20c0a2b91a0f"
    "f6228022540bbf193e437d8cbf714b423772829773381627c2021122da7c31909e6ba4d719e411a184b3bd75854c9862"
    "431c670e342c4ce26f800ed2c8831b1b7027335af6810ae6c8ac775ae9662a94be03d0067e8519c3016001");
  auto before = decode_stored_claim(written_before);
  ASSERT_TRUE(before) << before.error().message();
  EXPECT_EQ(*before, claim);

  auto written_now = encode_stored_claim(claim);
  ASSERT_TRUE(written_now) << written_now.error().message();
  // The current writer must not reproduce the stored bytes; otherwise this test would not cover a
  // value with coded literals.
  EXPECT_NE(*written_now, written_before);
  // Raw literals: the claim id's bytes appear as they are.
  EXPECT_NE(written_now->find(claim.claim_id), std::string::npos);
  auto now = decode_stored_claim(*written_now);
  ASSERT_TRUE(now) << now.error().message();
  EXPECT_EQ(*now, claim);
}

TEST(StoredClaimTest, EveryStoredFormOfACurrentClaimDecodes) {
  const Claim claim = sample_claim();  // claim id length 3: no tag byte look-alike
  const std::string record = encode_claim(claim);
  const std::string half_a = record.substr(0, record.size() / 2);
  const std::string half_b = record.substr(record.size() / 2);
  // Four framings of one record: tag 00 then the record; the bare record, read whole because its
  // first byte is neither tag; one frame without a declared size, which skips the one-call decode
  // and streams; and two frames, where the first declares only half_a's size, so the one-call
  // decode fails for lack of room and the streaming decoder joins both.
  const std::string forms[] = {
      std::string(1, '\x00') + record,
      record,
      "\x01" + zstd_frame(record, false),
      "\x01" + zstd_frame(half_a, true) + zstd_frame(half_b, false),
  };
  for (const std::string& value : forms) {
    auto decoded = decode_stored_claim(value);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(*decoded, claim);
  }
}

TEST(StoredClaimTest, OlderLayoutsDecodeIntoTheCurrentClaim) {
  const Claim claim = sample_claim();

  // Untagged and in the LegacyProvClaim layout: decode_any_layout tries the current layout first,
  // and the result must still be the LegacyProvClaim reading.
  auto prov_claim = decode_stored_claim(legacy_record(claim, true));
  ASSERT_TRUE(prov_claim) << prov_claim.error().message();
  EXPECT_EQ(*prov_claim, without_new_provenance_fields(claim));

  // A LegacyClaim carries no namespace or expiry, so these come out empty and 0.
  Claim expected = without_new_provenance_fields(claim);
  expected.namespace_.clear();
  expected.expires_at = 0;
  // Wrapped in a frame that declares its size, so the record is decompressed in one call before
  // the layout fallbacks reach LegacyClaim.
  auto oldest = decode_stored_claim("\x01" + zstd_frame(legacy_record(claim, false), true));
  ASSERT_TRUE(oldest) << oldest.error().message();
  EXPECT_EQ(*oldest, expected);
}

TEST(StoredClaimTest, UnreadableValuesFailWithTheirStep) {
  const std::string frame = zstd_frame(encode_claim(sample_claim()), true);
  Claim long_id;
  long_id.claim_id = std::string(256, 'a');  // length's low byte 0x00: read as tag 00
  const std::string looks_plain = encode_claim(long_id);
  long_id.claim_id += 'a';  // low byte 0x01: read as tag 01
  const std::string looks_zstd = encode_claim(long_id);
  struct Case {
    const char* what;
    std::string value;
    std::string message;
  };
  // Each case stops at a different step: the empty value before any tag; tag 00 with nothing after
  // it in the record decoders; tag 01 with no frame bytes at the empty check in decompress_frames;
  // a cut frame when the input runs out with output room left; trailing junk when the decoder
  // reads it as a second frame; untagged records whose length byte happens to equal a tag.
  const Case cases[] = {
      {"empty", "", "ProvenanceError: decompress: empty claim data"},
      {"00 alone", std::string(1, '\x00'),
       "ProvenanceError: deserialize claim (legacy fallback): io error: unexpected end of file"},
      {"01 alone", "\x01", "ProvenanceError: zstd decompress: incomplete frame"},
      {"01 and no frame", "\x01garbage", "ProvenanceError: zstd decompress: Unknown frame descriptor"},
      {"frame cut short", "\x01" + frame.substr(0, frame.size() - 3),
       "ProvenanceError: zstd decompress: incomplete frame"},
      {"frame then junk", "\x01" + frame + "junk",
       "ProvenanceError: zstd decompress: Unknown frame descriptor"},
      {"untagged, first byte 00", looks_plain,
       "ProvenanceError: deserialize claim (legacy fallback): io error: "},
      {"untagged, first byte 01", looks_zstd,
       "ProvenanceError: zstd decompress: Unknown frame descriptor"},
      {"record cut short", std::string(1, '\x00') + encode_claim(sample_claim()).substr(0, 22),
       "ProvenanceError: deserialize claim (legacy fallback): io error: "},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_failure(c.value), c.message) << c.what;
}

// With cap n both framings decode. With cap n-1, a declared size of n fails before any decoding,
// and without a declared size the streaming buffer stops at its limit of n bytes, so producing n >
// n-1 bytes gives the cap message.
TEST(StoredClaimTest, DecompressedSizeIsCapped) {
  const std::string record = encode_claim(sample_claim());
  const size_t n = record.size();
  for (bool declare_size : {true, false}) {
    const std::string value = "\x01" + zstd_frame(record, declare_size);
    EXPECT_TRUE(decode_stored_claim_capped(value, n)) << declare_size;
    auto over = decode_stored_claim_capped(value, n - 1);
    ASSERT_FALSE(over) << declare_size;
    EXPECT_EQ(over.error().message(), "ProvenanceError: zstd decompress: decompressed claim exceeds " +
                                          std::to_string(n - 1) + " bytes");
  }
}

// A frame header declaring 300 MiB of content: refused without decoding.
TEST(StoredClaimTest, DeclaredSizePastTheCapIsRefused) {
  // The tag, then the Zstandard magic number, then a header byte, after which the eight
  // little-endian bytes appended below give the content size.
  std::string value = "\x01\x28\xB5\x2F\xFD\xE0";
  // 300 MiB is 314572800 bytes, which is past kMaxDecompressedClaimBytes of 268435456, so
  // decompress_frames refuses the value from its header before reading the block.
  const uint64_t declared = uint64_t{300} << 20;
  for (int i = 0; i < 8; ++i) value += static_cast<char>((declared >> (8 * i)) & 0xFF);
  value += std::string("\x01\x00\x00\x00", 4);  // last raw block, 0 bytes
  EXPECT_EQ(decode_failure(value),
            "ProvenanceError: zstd decompress: decompressed claim exceeds 268435456 bytes");
}

}  // namespace
}  // namespace quorix

/*
 * Tests the stored claim value format: a tag byte 01 followed by zstd frames, a tag byte 00
 * followed by the plain record, or an untagged record. It also covers older record layouts, exact
 * error messages and a cap on decompressed size. Local helpers build records by hand with the
 * codec's sinks and write zstd frames with or without a declared content size, so each decode path
 * can be reached on purpose. Failures are compared as whole message strings through
 * decode_failure.
 */
#include "model/stored_claim.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <string>

#include "model/claim_codec.h"

namespace quorix {
namespace {

// Runs a field writer over both sinks, the way records are encoded.
template <typename WriteFields>
std::string build_record(WriteFields write) {
  // Two passes over the same writer: SizeSink only counts bytes, so the string can be sized
  // exactly before BufferSink fills it. The writer must therefore emit identical fields on both
  // calls.
  SizeSink sizer;
  write(sizer);
  std::string out(sizer.size(), '\0');
  BufferSink sink(out.data());
  write(sink);
  return out;
}

std::string zstd_frame(std::string_view data, bool declare_size) {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  // With the content-size flag off, the frame header carries no size, so the decoder must find the
  // length while decompressing.
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_contentSizeFlag, declare_size ? 1 : 0);
  // ZSTD_compressBound is the worst-case output size, so one compress call always fits.
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const size_t written = ZSTD_compress2(ctx, out.data(), out.size(), data.data(), data.size());
  ZSTD_freeCCtx(ctx);
  // Trims the buffer to the bytes the frame actually occupies.
  out.resize(written);
  return out;
}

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
    // 1 marks the embedding present; its count follows as u64, then each value as f64. Both the
    // embedding and the payload of c must be set, as both are dereferenced.
    s.u8(1);
    s.u64(c.embedding->size());
    for (double d : *c.embedding) s.f64(d);
    s.u8(1);
    encode_fields(s, *c.payload);
    s.i64(c.timestamp);
    s.u32(static_cast<uint32_t>(c.status));
    // Without namespace and expiry this is the oldest layout. With them, it is the layout that
    // only lacks the newer provenance fields.
    if (with_namespace_and_expiry) {
      s.text(c.namespace_);
      s.i64(c.expires_at);
    }
  });
}

Claim without_new_provenance_fields(Claim c) {
  // Resets the fields older layouts do not store to the values that decoding them yields.
  c.provenance.project.reset();
  c.provenance.agent_id.reset();
  c.provenance.source_version.reset();
  c.provenance.labels.clear();
  return c;
}

std::string decode_failure(std::string_view value) {
  auto decoded = decode_stored_claim(value);
  // Reduces the outcome to one string, so a case can check the exact message or that decoding
  // succeeded.
  return decoded ? "(decoded)" : decoded.error().message();
}

TEST(StoredClaimTest, WrittenValueIsTaggedZstdOfTheRecord) {
  const Claim claim = sample_claim();
  auto value = encode_stored_claim(claim);
  ASSERT_TRUE(value) << value.error().message();
  ASSERT_EQ(value->front(), static_cast<char>(kClaimTagZstd));
  const std::string record = encode_claim(claim);
  // One spare byte: a frame holding more than the record returns something other than
  // record.size() instead of exactly filling the buffer.
  std::string plain(record.size() + 1, '\0');
  EXPECT_EQ(ZSTD_decompress(plain.data(), plain.size(), value->data() + 1, value->size() - 1),
            record.size());
  auto decoded = decode_stored_claim(*value);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, claim);
}

TEST(StoredClaimTest, EveryStoredFormOfACurrentClaimDecodes) {
  const Claim claim = sample_claim();  // claim id length 3: no tag byte look-alike
  const std::string record = encode_claim(claim);
  const std::string half_a = record.substr(0, record.size() / 2);
  const std::string half_b = record.substr(record.size() / 2);
  // Tag 00 with the plain record, the untagged record, a frame without a declared size, and two
  // frames back to back (the first sized, the second not); all must give the same claim.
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

  // This untagged record carries namespace and expiry but no project, agent, source version or
  // labels. Those decode as unset and empty.
  auto prov_claim = decode_stored_claim(legacy_record(claim, true));
  ASSERT_TRUE(prov_claim) << prov_claim.error().message();
  EXPECT_EQ(*prov_claim, without_new_provenance_fields(claim));

  Claim expected = without_new_provenance_fields(claim);
  // The oldest layout also lacks namespace and expiry, which decode as empty and 0.
  expected.namespace_.clear();
  expected.expires_at = 0;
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
  // A frame followed by extra bytes fails as an unknown frame descriptor. The decoder reads
  // whatever follows a frame as the start of another frame, which is also how two-frame values
  // decode.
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

TEST(StoredClaimTest, DecompressedSizeIsCapped) {
  const std::string record = encode_claim(sample_claim());
  const size_t n = record.size();
  // With a declared size the cap can be checked from the header; without one, only against the
  // bytes produced. The loop covers both cases.
  for (bool declare_size : {true, false}) {
    const std::string value = "\x01" + zstd_frame(record, declare_size);
    // A cap equal to the record size passes and one byte less fails, so the limit is inclusive.
    EXPECT_TRUE(decode_stored_claim_capped(value, n)) << declare_size;
    auto over = decode_stored_claim_capped(value, n - 1);
    ASSERT_FALSE(over) << declare_size;
    EXPECT_EQ(over.error().message(), "ProvenanceError: zstd decompress: decompressed claim exceeds " +
                                          std::to_string(n - 1) + " bytes");
  }
}

// A frame header declaring 300 MiB of content: refused without decoding.
TEST(StoredClaimTest, DeclaredSizePastTheCapIsRefused) {
  std::string value = "\x01\x28\xB5\x2F\xFD\xE0";
  // 300 << 20 is 314,572,800 bytes, above the 268,435,456-byte (256 MiB) limit in the expected
  // message. decode_stored_claim applies that limit without a cap argument.
  const uint64_t declared = uint64_t{300} << 20;
  // The declared size is appended low byte first, as 8 bytes.
  for (int i = 0; i < 8; ++i) value += static_cast<char>((declared >> (8 * i)) & 0xFF);
  value += std::string("\x01\x00\x00\x00", 4);  // last raw block, 0 bytes
  EXPECT_EQ(decode_failure(value),
            "ProvenanceError: zstd decompress: decompressed claim exceeds 268435456 bytes");
}

}  // namespace
}  // namespace quorix

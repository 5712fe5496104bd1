/*
 * Checks that the view reader agrees with the owning decoder on stored claim values, and that view
 * data survives being copied into ClaimRecords. full_claim sets every field, with non-ASCII text,
 * a negative timestamp and an empty label value, and written_record lays fields out by hand so
 * older layouts and duplicate label keys can be fed in. Each view is compared, through to_claim or
 * to_claims, against decode_stored_claim or against the claims it was built from.
 */
#include "model/records/stored_claim_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/records/claim_codec.h"
#include "model/records/claim_records.h"
#include "model/records/stored_claim.h"
#include "model/records/stored_claim_test_support.h"

namespace quorix {
namespace {

using testing_support::build_record;
using testing_support::zstd_frame;

Claim full_claim() {
  Claim c;
  c.claim_id = "claim-é";
  c.content_id = "content";
  c.subject = {"gene:a", "gene", "A", {{"x", "1"}, {"y", "2"}}};
  c.predicate = {"activates", "causal"};
  c.object = {"gene:b", "gene", "B", {}};
  c.confidence = 0.75;
  c.provenance = {"paper", "doi:1",   "manual", {"up", "down"}, "m1",
                  "org",   "project", "agent",  "2",            {{"k", "v"}, {"k2", ""}}};
  c.embedding = std::vector<double>{1.0, -2.5};
  c.payload = ClaimPayload{"schema", R"({"a":[1,2],"b":"ü"})"};
  c.timestamp = -42;
  c.status = ClaimStatus::Disputed;
  c.namespace_ = "ns";
  c.expires_at = 99;
  return c;
}

Claim with_payload_text(std::string data_json) {
  Claim c = full_claim();
  // full_claim always sets a payload, so dereferencing it here is valid.
  c.payload->data_json = std::move(data_json);
  return c;
}

using LabelEntries = std::vector<std::pair<std::string, std::string>>;

// `c` without embedding and payload, written field by field: in the oldest
// layout (provenance stops after organization, the claim after its status),
// or in the current one with `labels` as the stored label entries.
std::string written_record(const Claim& c, bool oldest, const LabelEntries& labels = {}) {
  return build_record([&](auto& s) {
    s.text(c.claim_id);
    s.text(c.content_id);
    encode_fields(s, c.subject);
    encode_fields(s, c.predicate);
    encode_fields(s, c.object);
    s.f64(c.confidence);
    const Provenance& p = c.provenance;
    s.text(p.source_type);
    s.text(p.source_id);
    encode_optional_text(s, p.method);
    encode_text_list(s, p.chain);
    encode_optional_text(s, p.model_version);
    encode_optional_text(s, p.organization);
    if (!oldest) {
      encode_optional_text(s, p.project);
      encode_optional_text(s, p.agent_id);
      encode_optional_text(s, p.source_version);
      encode_text_map(s, labels);
    }
    // Each zero byte marks an absent optional, the embedding and then the payload, where
    // legacy_record in stored_claim_test.cc writes 1 before each present one.
    s.u8(0);
    s.u8(0);
    s.i64(c.timestamp);
    s.u32(static_cast<uint32_t>(c.status));
    if (!oldest) {
      // The oldest layout ends at the status, so namespace and expiry are written only for the
      // current one.
      s.text(c.namespace_);
      s.i64(c.expires_at);
    }
  });
}

// Every value either decodes with both readers to the same claim or with
// neither; one reader reads them all, so its buffer is reused across sizes.
TEST(StoredClaimViewTest, ReadsWhatDecodeStoredClaimReads) {
  const std::string record = encode_claim(full_claim());
  const std::string half = record.substr(0, record.size() / 2);
  Claim empty;
  Claim long_id = full_claim();
  long_id.claim_id = std::string(256, 'a');  // untagged, first byte 00: read as tag 00
  std::string bad_utf8 = record;
  bad_utf8[8] = '\xFF';  // the claim id's first byte
  // The list runs from well-formed values to cut, empty and malformed ones. The well-formed ones
  // are both frame kinds, two frames back to back, tag 00, untagged, the oldest layout and
  // duplicate labels. The test only requires that the two readers agree on each.
  const std::string values[] = {
      "\x01" + zstd_frame(record, true),
      "\x01" + zstd_frame(record, false),
      "\x01" + zstd_frame(half, true) + zstd_frame(record.substr(half.size()), true),
      std::string(1, '\x00') + record,
      record,  // untagged: the first byte is the claim id's length, 8
      std::string(1, '\x00') + encode_claim(empty),
      "\x01" + zstd_frame(encode_claim(with_payload_text(R"( { "b" : 1 , "a" : [1, 2] } )")), true),
      "\x01" + zstd_frame(written_record(full_claim(), true), true),
      std::string(1, '\x00') + written_record(full_claim(), false, {{"k", "1"}, {"k", "2"}}),
      encode_claim(long_id),
      "",
      "\x01",
      "\x01" + zstd_frame(record, true).substr(0, 10),
      std::string(1, '\x00') + record.substr(0, record.size() - 1),
      std::string(1, '\x00') + bad_utf8,
      std::string(1, '\x00') + encode_claim(with_payload_text("[1,")),
  };
  StoredClaimReader reader;
  for (size_t i = 0; i < std::size(values); ++i) {
    auto expected = decode_stored_claim(values[i]);
    auto view = reader.read(values[i]);
    // ASSERT ends this case before *expected is dereferenced when only the view succeeded.
    ASSERT_EQ(view.has_value(), expected.has_value()) << "value " << i;
    if (view) {
      EXPECT_EQ(view->to_claim(), *expected) << "value " << i;
    }
  }
}

TEST(StoredClaimViewTest, ListsAndMapsReadInStoredOrder) {
  Claim c = full_claim();
  c.provenance.labels = {{"only", "one"}};
  const std::string record = encode_claim(c);
  // view_claim reads a bare record, with no tag byte and no compression.
  auto view = view_claim(record);
  ASSERT_TRUE(view);
  EXPECT_EQ(std::vector<std::string_view>(view->provenance.chain.begin(),
                                          view->provenance.chain.end()),
            (std::vector<std::string_view>{"up", "down"}));
  // With a single label, the map check cannot depend on the order of entries.
  ASSERT_EQ(view->provenance.labels.size(), 1u);
  EXPECT_EQ(*view->provenance.labels.begin(),
            (std::pair<std::string_view, std::string_view>{"only", "one"}));
  // The view also hands back the record bytes it was read from, unchanged.
  EXPECT_EQ(view->record, record);
}

// Records copied into several blocks, reordered, keep their claims and the
// status each was shown with.
TEST(ClaimRecordsTest, KeepsClaimsAcrossBlocksAndReordersThem) {
  std::vector<Claim> claims;
  for (int i = 0; i < 40; ++i) {
    Claim c = full_claim();
    c.claim_id = "claim-" + std::to_string(i);
    // Display names of 1000 + 37 * i bytes, from 1000 up to 2443, give records of growing,
    // differing sizes.
    c.subject.display_name = std::string(1000 + 37 * i, 'x');
    claims.push_back(std::move(c));
  }
  ClaimRecords records;
  std::vector<size_t> positions;
  for (size_t i = 0; i < claims.size(); ++i) {
    const std::string record = encode_claim(claims[i]);
    auto view = view_claim(record);
    ASSERT_TRUE(view);
    // For i = 0, 3, ..., 39, 14 views are marked Tombstoned. The test expects ClaimRecords to keep
    // the status set on the view, not the one inside the record bytes.
    if (i % 3 == 0) view->status = ClaimStatus::Tombstoned;
    records.append(*view);
    // positions[i] is 39 - i: 39 for the first claim and 0 for the last, so order_by reverses the
    // sequence.
    positions.push_back(claims.size() - 1 - i);
  }
  // Mirrors the status change made on the views, so the expected claims match what was appended.
  for (size_t i = 0; i < claims.size(); i += 3) claims[i].status = ClaimStatus::Tombstoned;
  records.order_by(positions);
  const std::vector<Claim> reversed(claims.rbegin(), claims.rend());
  EXPECT_EQ(records.to_claims(), reversed);
}

}  // namespace
}  // namespace quorix

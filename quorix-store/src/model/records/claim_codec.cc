/*
 * Decodes three stored claim layouts and converts the older two into Claim. Each decoder hands
 * decode_record a lambda that pulls fields from a RecordReader in stored order. The lambdas share
 * the head reader, which takes a layout-specific provenance reader, and the tail reader for
 * namespace and expiry; the layout without a tail skips that reader. Encoding and its size
 * delegate to encode_record and encoded_record_size. Conversion moves fields out of the legacy
 * value, and fields the old layout lacks keep their defaults.
 */
#include "model/records/claim_codec.h"

#include <utility>

#include "model/records/json.h"

namespace quorix {
namespace {

// The six fields that Provenance and LegacyProvenance both begin with.
template <typename AnyProvenance>
void read_provenance_head(RecordReader& r, AnyProvenance& p) {
  // Read order is the encoded order; swapping two reads would shift every later field.
  p.source_type = r.text();
  p.source_id = r.text();
  p.method = r.optional_text();
  p.chain = r.text_list();
  p.model_version = r.optional_text();
  p.organization = r.optional_text();
}

std::optional<std::vector<double>> read_embedding(RecordReader& r) {
  // An absent option tag means nothing is stored, and the list is read only when the tag is
  // present.
  if (!r.option_tag()) return std::nullopt;
  return r.f64_list();
}

// A stored text that is canonical already (every text this store writes) is
// kept as it is; any other is parsed, failing the decode with the parser's
// message, and replaced by the canonical print of what was parsed.
std::optional<ClaimPayload> read_payload(RecordReader& r) {
  if (!r.option_tag()) return std::nullopt;
  ClaimPayload payload;
  payload.schema_ref = r.text();
  payload.data_json = r.text();
  // If the reader has already failed, the two texts are unreliable, so no JSON check is made.
  if (!r.ok()) return std::nullopt;
  // Fast path: text this store wrote is kept byte for byte, with no parsing.
  if (is_canonical_json(payload.data_json)) return payload;
  auto data = parse_json(payload.data_json);
  if (!data) {
    r.fail(std::move(data.error()));
    return std::nullopt;
  }
  payload.data_json.clear();
  print_json_to(*data, payload.data_json);
  return payload;
}

// The eleven fields every claim layout begins with; each layout brings its
// own provenance reader.
template <typename AnyClaim, typename ReadProvenance>
void read_claim_head(RecordReader& r, AnyClaim& c, ReadProvenance read_provenance) {
  c.claim_id = r.text();
  c.content_id = r.text();
  // Subject and object use the same entity layout.
  c.subject = decode_entity_ref(r);
  c.predicate = decode_predicate_ref(r);
  c.object = decode_entity_ref(r);
  c.confidence = r.f64();
  c.provenance = read_provenance(r);
  c.embedding = read_embedding(r);
  c.payload = read_payload(r);
  c.timestamp = r.i64();
  // The stored variant index is read against kClaimStatusCount before the cast.
  c.status = static_cast<ClaimStatus>(r.variant_index(kClaimStatusCount));
}

template <typename AnyClaim>
void read_claim_tail(RecordReader& r, AnyClaim& c) {
  // Only the current layout and the legacy-provenance layout carry this tail.
  c.namespace_ = r.text();
  c.expires_at = r.i64();
}

}  // namespace

std::string encode_claim(const Claim& claim) { return encode_record(claim); }

uint64_t claim_encoded_size(const Claim& claim) { return encoded_record_size(claim); }

EntityRef decode_entity_ref(RecordReader& r) {
  EntityRef entity;
  entity.id = r.text();
  entity.entity_type = r.text();
  entity.display_name = r.text();
  entity.external_ids = r.text_map();
  return entity;
}

PredicateRef decode_predicate_ref(RecordReader& r) {
  PredicateRef predicate;
  predicate.id = r.text();
  predicate.predicate_type = r.text();
  return predicate;
}

Provenance decode_provenance(RecordReader& r) {
  Provenance provenance;
  read_provenance_head(r, provenance);
  provenance.project = r.optional_text();
  provenance.agent_id = r.optional_text();
  provenance.source_version = r.optional_text();
  provenance.labels = r.text_map();
  return provenance;
}

LegacyProvenance decode_legacy_provenance(RecordReader& r) {
  LegacyProvenance provenance;
  read_provenance_head(r, provenance);
  return provenance;
}

DecodeResult<Claim> decode_claim(std::string_view bytes) {
  return decode_record<Claim>(bytes, [](RecordReader& r) {
    Claim claim;
    read_claim_head(r, claim, decode_provenance);
    read_claim_tail(r, claim);
    return claim;
  });
}

DecodeResult<LegacyProvClaim> decode_legacy_prov_claim(std::string_view bytes) {
  return decode_record<LegacyProvClaim>(bytes, [](RecordReader& r) {
    LegacyProvClaim claim;
    read_claim_head(r, claim, decode_legacy_provenance);
    read_claim_tail(r, claim);
    return claim;
  });
}

// This layout ends after the head, so no tail is read.
DecodeResult<LegacyClaim> decode_legacy_claim(std::string_view bytes) {
  return decode_record<LegacyClaim>(bytes, [](RecordReader& r) {
    LegacyClaim claim;
    read_claim_head(r, claim, decode_legacy_provenance);
    return claim;
  });
}

Provenance provenance_from_legacy(LegacyProvenance&& legacy) {
  Provenance provenance;
  provenance.source_type = std::move(legacy.source_type);
  provenance.source_id = std::move(legacy.source_id);
  provenance.method = std::move(legacy.method);
  provenance.chain = std::move(legacy.chain);
  provenance.model_version = std::move(legacy.model_version);
  // Project, agent, source version and labels are absent from the old layout and stay empty.
  provenance.organization = std::move(legacy.organization);
  return provenance;
}

Claim claim_from_legacy(LegacyClaim&& legacy) {
  Claim claim;
  claim.claim_id = std::move(legacy.claim_id);
  claim.content_id = std::move(legacy.content_id);
  claim.subject = std::move(legacy.subject);
  claim.predicate = std::move(legacy.predicate);
  claim.object = std::move(legacy.object);
  claim.confidence = legacy.confidence;
  claim.provenance = provenance_from_legacy(std::move(legacy.provenance));
  claim.embedding = std::move(legacy.embedding);
  claim.payload = std::move(legacy.payload);
  claim.timestamp = legacy.timestamp;
  // namespace_ and expires_at stay empty and zero, because this layout has no tail.
  claim.status = legacy.status;
  return claim;
}

Claim claim_from_legacy(LegacyProvClaim&& legacy) {
  // Reuses the shorter layout's conversion for the head. That conversion moves only head fields,
  // so namespace_ and expires_at are still intact below.
  Claim claim = claim_from_legacy(static_cast<LegacyClaim&&>(legacy));
  claim.namespace_ = std::move(legacy.namespace_);
  claim.expires_at = legacy.expires_at;
  return claim;
}

}  // namespace quorix

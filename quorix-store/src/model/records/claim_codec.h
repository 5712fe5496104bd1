// The record encoding of a claim and its parts, and the older claim layouts
// that stored values may still hold.
//
// Each record's fields are described once, by encode_fields over a sink, so
// the size pass and the write pass cannot disagree. encode_claim makes one
// allocation of exactly claim_encoded_size bytes; a claim with every text,
// list and map empty and every optional absent takes 172 bytes. Payload data
// is written as its stored canonical text, never re-printed.
//
// Decoding reads one record from the start of the bytes and ignores whatever
// follows it. The nested readers read at the reader's position and leave any
// failure in the reader (check ok()). Payload data is kept as its canonical
// print: a stored text that is canonical already is kept as it is, any other
// is parsed and re-printed; a text that does not parse fails the decode with
// the parser's "<message> at line L column C".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records/claim.h"
#include "model/records/record_codec.h"

namespace quorix {

template <typename Sink>
void encode_fields(Sink& s, const EntityRef& entity) {
  s.text(entity.id);
  s.text(entity.entity_type);
  s.text(entity.display_name);
  encode_text_map(s, entity.external_ids);
}

template <typename Sink>
void encode_fields(Sink& s, const PredicateRef& predicate) {
  s.text(predicate.id);
  s.text(predicate.predicate_type);
}

template <typename Sink>
void encode_fields(Sink& s, const Provenance& provenance) {
  s.text(provenance.source_type);
  s.text(provenance.source_id);
  encode_optional_text(s, provenance.method);
  encode_text_list(s, provenance.chain);
  encode_optional_text(s, provenance.model_version);
  encode_optional_text(s, provenance.organization);
  encode_optional_text(s, provenance.project);
  encode_optional_text(s, provenance.agent_id);
  encode_optional_text(s, provenance.source_version);
  encode_text_map(s, provenance.labels);
}

template <typename Sink>
void encode_fields(Sink& s, const ClaimPayload& payload) {
  s.text(payload.schema_ref);
  s.text(payload.data_json);
}

template <typename Sink>
void encode_fields(Sink& s, const Claim& claim) {
  s.text(claim.claim_id);
  s.text(claim.content_id);
  encode_fields(s, claim.subject);
  encode_fields(s, claim.predicate);
  encode_fields(s, claim.object);
  s.f64(claim.confidence);
  encode_fields(s, claim.provenance);
  s.u8(claim.embedding ? 1 : 0);
  if (claim.embedding) {
    s.u64(claim.embedding->size());
    for (double value : *claim.embedding) s.f64(value);
  }
  s.u8(claim.payload ? 1 : 0);
  if (claim.payload) encode_fields(s, *claim.payload);
  s.i64(claim.timestamp);
  s.u32(static_cast<uint32_t>(claim.status));
  s.text(claim.namespace_);
  s.i64(claim.expires_at);
}

std::string encode_claim(const Claim& claim);
uint64_t claim_encoded_size(const Claim& claim);

DecodeResult<Claim> decode_claim(std::string_view bytes);
EntityRef decode_entity_ref(RecordReader& reader);
PredicateRef decode_predicate_ref(RecordReader& reader);
Provenance decode_provenance(RecordReader& reader);

// Older layouts, read only. LegacyProvenance is the first six fields of
// Provenance. LegacyClaim is the first eleven fields of Claim, its
// provenance a LegacyProvenance; LegacyProvClaim adds the last two back.
struct LegacyProvenance {
  std::string source_type;
  std::string source_id;
  std::optional<std::string> method;
  std::vector<std::string> chain;
  std::optional<std::string> model_version;
  std::optional<std::string> organization;
  bool operator==(const LegacyProvenance&) const = default;
};

struct LegacyClaim {
  std::string claim_id;
  std::string content_id;
  EntityRef subject;
  PredicateRef predicate;
  EntityRef object;
  double confidence = 0.0;
  LegacyProvenance provenance;
  std::optional<std::vector<double>> embedding;
  std::optional<ClaimPayload> payload;
  int64_t timestamp = 0;
  ClaimStatus status = ClaimStatus::Active;
};

struct LegacyProvClaim : LegacyClaim {
  std::string namespace_;
  int64_t expires_at = 0;
};

LegacyProvenance decode_legacy_provenance(RecordReader& reader);
DecodeResult<LegacyProvClaim> decode_legacy_prov_claim(std::string_view bytes);
DecodeResult<LegacyClaim> decode_legacy_claim(std::string_view bytes);

// The six legacy fields moved over; project, agent_id and source_version
// absent, labels empty.
Provenance provenance_from_legacy(LegacyProvenance&& legacy);

// The current claim holding a legacy record's fields; a LegacyClaim gets an
// empty namespace and an expires_at of 0.
Claim claim_from_legacy(LegacyProvClaim&& legacy);
Claim claim_from_legacy(LegacyClaim&& legacy);

}  // namespace quorix

// ClaimSummary: the per-claim record that analytics read instead of the full
// claim. It carries the eight ids, types and names below plus the confidence,
// nothing else (no status, timestamp, payload or predicate/source type).
//
// Stored form: the record encoding of the fields in declaration order,
// 72 bytes plus the bytes of the eight texts.
#pragma once

#include <string>
#include <string_view>

#include "model/records/claim.h"
#include "model/records/record_codec.h"

namespace quorix {

struct ClaimSummary {
  std::string claim_id;
  std::string namespace_;  // the claim's namespace (a keyword in C++)
  std::string subject_id;
  std::string subject_type;
  std::string object_id;
  std::string object_type;
  std::string predicate_id;
  std::string source_id;
  double confidence = 0.0;

  static ClaimSummary from_claim(const Claim& claim);
  bool operator==(const ClaimSummary&) const = default;
};

template <class Sink>
void encode_fields(Sink& s, const ClaimSummary& c) {
  s.text(c.claim_id);
  s.text(c.namespace_);
  s.text(c.subject_id);
  s.text(c.subject_type);
  s.text(c.object_id);
  s.text(c.object_type);
  s.text(c.predicate_id);
  s.text(c.source_id);
  s.f64(c.confidence);
}

// Reads one ClaimSummary from the start of `bytes`; trailing bytes are
// ignored.
DecodeResult<ClaimSummary> decode_claim_summary(std::string_view bytes);

}  // namespace quorix

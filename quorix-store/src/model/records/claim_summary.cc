/*
 * Copies nine fields of a full claim into a ClaimSummary, and reads a stored summary back field by
 * field.
 */
#include "model/records/claim_summary.h"

namespace quorix {

ClaimSummary ClaimSummary::from_claim(const Claim& claim) {
  return ClaimSummary{
      .claim_id = claim.claim_id,
      .namespace_ = claim.namespace_,
      .subject_id = claim.subject.id,
      .subject_type = claim.subject.entity_type,
      .object_id = claim.object.id,
      .object_type = claim.object.entity_type,
      .predicate_id = claim.predicate.id,
      .source_id = claim.provenance.source_id,
      .confidence = claim.confidence,
  };
}

DecodeResult<ClaimSummary> decode_claim_summary(std::string_view bytes) {
  // Reads in exactly the order encode_fields writes; swapping any two reads would misplace every
  // field after them. As the truncation test shows, a record that ends early fails the decode.
  return decode_record<ClaimSummary>(bytes, [](RecordReader& r) {
    ClaimSummary c;
    c.claim_id = r.text();
    c.namespace_ = r.text();
    c.subject_id = r.text();
    c.subject_type = r.text();
    c.object_id = r.text();
    c.object_type = r.text();
    c.predicate_id = r.text();
    c.source_id = r.text();
    c.confidence = r.f64();
    return c;
  });
}

}  // namespace quorix

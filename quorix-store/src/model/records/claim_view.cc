/*
 * Reads a claim record in place as string_views and encoded runs, copies a view into an owning
 * Claim, and rebases a view onto another copy of its bytes. view_claim walks the record with a
 * RecordReader in the order encode_fields writes, and checks the reader's state once at the end.
 * to_claim and moved_to then rely on the positions the reader accepted. ClaimRecords uses moved_to
 * after copying a record into its blocks.
 */
#include "model/records/claim_view.h"

#include "model/records/json.h"
#include "model/records/record_codec.h"

namespace quorix {
namespace {

std::optional<std::string_view> read_optional_text(RecordReader& r) {
  if (!r.option_tag()) return std::nullopt;
  return r.text_view();
}

// The run holds the count texts with their length prefixes, and EncodedTexts walks it later
// without further checks.
EncodedTextList read_text_list(RecordReader& r) {
  const uint64_t count = r.u64();
  const std::string_view run = r.text_run(count);
  return {count, run};
}

EncodedTextMap read_text_map(RecordReader& r) {
  // A count of 2^63 would double to 0 and pass as an empty run. Saturating it to UINT64_MAX asks
  // text_run for more texts than any record holds.
  const uint64_t count = r.u64();
  // Two texts per entry; a count this large cannot fit in the record anyway.
  const std::string_view run = r.text_run(count > UINT64_MAX / 2 ? UINT64_MAX : 2 * count);
  return {count, run};
}

EntityRefView read_entity(RecordReader& r) {
  EntityRefView entity;
  entity.id = r.text_view();
  entity.entity_type = r.text_view();
  entity.display_name = r.text_view();
  entity.external_ids = read_text_map(r);
  return entity;
}

ProvenanceView read_provenance(RecordReader& r) {
  ProvenanceView p;
  p.source_type = r.text_view();
  p.source_id = r.text_view();
  p.method = read_optional_text(r);
  p.chain = read_text_list(r);
  p.model_version = read_optional_text(r);
  p.organization = read_optional_text(r);
  p.project = read_optional_text(r);
  p.agent_id = read_optional_text(r);
  p.source_version = read_optional_text(r);
  p.labels = read_text_map(r);
  return p;
}

std::string copy(std::string_view text) { return std::string(text); }

std::optional<std::string> copy(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

// insert_or_assign lets a key stored twice keep its later value, which matches what decode_claim
// gives.
TextMap copy(const EncodedTextMap& map) {
  TextMap copied;
  copied.reserve(map.size());
  for (const auto& [key, value] : map) copied.insert_or_assign(std::string(key), std::string(value));
  return copied;
}

EntityRef copy(const EntityRefView& e) {
  return {copy(e.id), copy(e.entity_type), copy(e.display_name), copy(e.external_ids)};
}

// Moves views from one copy of a record to another.
class Mover {
 public:
  // Rebases by offset: a view n bytes into `from` becomes the same size n bytes into `to`. A
  // 5-byte text at from+24 becomes to+24, still 5 bytes. Only views into `from` map correctly.
  Mover(std::string_view from, const char* to) : from_(from.data()), to_(to) {}
  std::string_view operator()(std::string_view v) const {
    return {to_ + (v.data() - from_), v.size()};
  }
  std::optional<std::string_view> operator()(const std::optional<std::string_view>& v) const {
    if (!v) return std::nullopt;
    return (*this)(*v);
  }
  // A list or map moves as its count plus its rebased run, because its entries are found again by
  // walking the run.
  EncodedTextList operator()(const EncodedTextList& list) const {
    return {list.size(), (*this)(list.run())};
  }
  EncodedTextMap operator()(const EncodedTextMap& map) const {
    return {map.size(), (*this)(map.run())};
  }
  EntityRefView operator()(const EntityRefView& e) const {
    return {(*this)(e.id), (*this)(e.entity_type), (*this)(e.display_name),
            (*this)(e.external_ids)};
  }

 private:
  const char* from_;
  const char* to_;
};

}  // namespace

// Copying *this carries the scalar fields over. Every view and run must then be rebased; a field
// left out here would still point at the caller's bytes, which ClaimRecords does not keep.
ClaimView ClaimView::moved_to(const char* copy) const {
  const Mover move(record, copy);
  ClaimView c = *this;
  c.claim_id = move(claim_id);
  c.content_id = move(content_id);
  c.subject = move(subject);
  c.predicate = {move(predicate.id), move(predicate.predicate_type)};
  c.object = move(object);
  ProvenanceView& p = c.provenance;
  p.source_type = move(provenance.source_type);
  p.source_id = move(provenance.source_id);
  p.method = move(provenance.method);
  p.chain = move(provenance.chain);
  p.model_version = move(provenance.model_version);
  p.organization = move(provenance.organization);
  p.project = move(provenance.project);
  p.agent_id = move(provenance.agent_id);
  p.source_version = move(provenance.source_version);
  p.labels = move(provenance.labels);
  c.embedding = move(embedding);
  if (payload) c.payload = ClaimPayloadView{move(payload->schema_ref), move(payload->data_json)};
  c.namespace_ = move(namespace_);
  // The copy holds exactly the bytes of `record`, which view_claim cut at the end of the claim.
  c.record = {copy, record.size()};
  return c;
}

// Reads continue after a failure, and the final ok() check alone decides the result.
std::optional<ClaimView> view_claim(std::string_view record) {
  RecordReader r(record);
  ClaimView c;
  c.claim_id = r.text_view();
  c.content_id = r.text_view();
  c.subject = read_entity(r);
  c.predicate.id = r.text_view();
  c.predicate.predicate_type = r.text_view();
  c.object = read_entity(r);
  c.confidence = r.f64();
  c.provenance = read_provenance(r);
  // The tag is read before the count. fixed_run takes count values of 8 bytes each, so a count of
  // 3 gives a 24-byte view.
  if (r.option_tag()) c.embedding = r.fixed_run(r.u64(), sizeof(double));
  if (r.option_tag()) {
    c.payload.emplace();
    c.payload->schema_ref = r.text_view();
    c.payload->data_json = r.text_view();
    // Runs only on text the reader accepted. Non-canonical payload text gives none, so the caller
    // reads the record with the decoder that re-prints it.
    if (r.ok() && !is_canonical_json(c.payload->data_json)) return std::nullopt;
  }
  c.timestamp = r.i64();
  // variant_index fails the reader for 7 or more. The cast still runs, but the ok() check below
  // discards the view.
  c.status = static_cast<ClaimStatus>(r.variant_index(kClaimStatusCount));
  c.namespace_ = r.text_view();
  c.expires_at = r.i64();
  if (!r.ok()) return std::nullopt;
  // Cutting at the reader's position leaves out any trailing bytes, so moved_to and ClaimRecords
  // copy only the claim itself.
  c.record = record.substr(0, r.position());
  return c;
}

Claim ClaimView::to_claim() const {
  Claim c;
  c.claim_id = copy(claim_id);
  c.content_id = copy(content_id);
  c.subject = copy(subject);
  c.predicate = {copy(predicate.id), copy(predicate.predicate_type)};
  c.object = copy(object);
  c.confidence = confidence;
  Provenance& p = c.provenance;
  p.source_type = copy(provenance.source_type);
  p.source_id = copy(provenance.source_id);
  p.method = copy(provenance.method);
  p.chain.reserve(provenance.chain.size());
  for (std::string_view link : provenance.chain) p.chain.emplace_back(link);
  p.model_version = copy(provenance.model_version);
  p.organization = copy(provenance.organization);
  p.project = copy(provenance.project);
  p.agent_id = copy(provenance.agent_id);
  p.source_version = copy(provenance.source_version);
  p.labels = copy(provenance.labels);
  if (embedding) {
    // Each value is built from its 8 little-endian bytes, highest byte shifted in first. The bytes
    // 00 00 00 00 00 00 F0 3F give the bits 0x3FF0000000000000, which memcpy turns into 1.0.
    std::vector<double>& values = c.embedding.emplace(embedding->size() / sizeof(double));
    for (size_t i = 0; i < values.size(); ++i) {
      uint64_t bits = 0;
      for (int b = 7; b >= 0; --b) {
        bits = (bits << 8) | static_cast<uint8_t>((*embedding)[i * 8 + static_cast<size_t>(b)]);
      }
      std::memcpy(&values[i], &bits, sizeof bits);
    }
  }
  if (payload) c.payload = ClaimPayload{copy(payload->schema_ref), copy(payload->data_json)};
  c.timestamp = timestamp;
  c.status = status;
  c.namespace_ = copy(namespace_);
  c.expires_at = expires_at;
  return c;
}

}  // namespace quorix

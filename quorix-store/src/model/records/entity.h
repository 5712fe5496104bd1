// Entity records. EntityData is the stored entity; EntityView is the result
// row of every entity query (no created_at, plus the claim count of the back
// end that built it); SourceCount is one row of the per-source claim count.
//
// EntityData's stored form is the record encoding of its fields in
// declaration order: 40 bytes for empty texts and no external ids, plus each
// text's bytes and 16 bytes plus key and value bytes per external id. Map
// entries go out in the map's own order; decoding does not depend on it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/records/claim.h"
#include "model/records/record_codec.h"

namespace quorix {

struct EntityData {
  std::string id;  // exactly as the entity writer gave it, not normalised
  std::string entity_type;
  std::string display_name;
  TextMap external_ids;
  int64_t created_at = 0;
  bool operator==(const EntityData&) const = default;
};

template <class Sink>
void encode_fields(Sink& s, const EntityData& e) {
  s.text(e.id);
  s.text(e.entity_type);
  s.text(e.display_name);
  encode_text_map(s, e.external_ids);
  s.i64(e.created_at);
}

// Reads one EntityData from the start of `bytes`; trailing bytes are ignored.
DecodeResult<EntityData> decode_entity_data(std::string_view bytes);

struct EntityView {
  std::string id;
  std::string display_name;
  std::string entity_type;
  TextMap external_ids;
  uint64_t claim_count = 0;

  static EntityView from_entity(const EntityData& entity, uint64_t claim_count);
  bool operator==(const EntityView&) const = default;
};

struct SourceCount {
  std::string source_id;
  uint64_t count = 0;
  double avg_confidence = 0.0;
  bool operator==(const SourceCount&) const = default;
};

// source id -> (claim count, sum of their confidences)
using SourceTotals = std::unordered_map<std::string, std::pair<uint64_t, double>>;

// One row per source, avg_confidence = sum / count in plain double
// arithmetic (a zero count gives the IEEE quotient, not a failure). Rows come
// in the map's iteration order; callers sort them.
std::vector<SourceCount> average_source_counts(SourceTotals totals);

}  // namespace quorix

#include "model/records/entity.h"

namespace quorix {

DecodeResult<EntityData> decode_entity_data(std::string_view bytes) {
  return decode_record<EntityData>(bytes, [](RecordReader& r) {
    EntityData e;
    e.id = r.text();
    e.entity_type = r.text();
    e.display_name = r.text();
    e.external_ids = r.text_map();
    e.created_at = r.i64();
    return e;
  });
}

EntityView EntityView::from_entity(const EntityData& entity, uint64_t claim_count) {
  return EntityView{
      .id = entity.id,
      .display_name = entity.display_name,
      .entity_type = entity.entity_type,
      .external_ids = entity.external_ids,
      .claim_count = claim_count,
  };
}

std::vector<SourceCount> average_source_counts(SourceTotals totals) {
  std::vector<SourceCount> rows;
  rows.reserve(totals.size());
  // Taking entries out of the map from its front keeps the iteration order
  // and moves each source id instead of copying it.
  while (!totals.empty()) {
    auto entry = totals.extract(totals.begin());
    const auto [count, sum] = entry.mapped();
    rows.push_back({std::move(entry.key()), count, sum / static_cast<double>(count)});
  }
  return rows;
}

}  // namespace quorix

// The claim queries that the Python binding reads as records: forwards to
// the back end's record forms of the same queries.
#include "store/store.h"

namespace quorix {

ClaimRecords Store::claims_for_records(std::string_view entity_id,
                                       std::optional<std::string_view> predicate_type,
                                       std::optional<std::string_view> source_type,
                                       double min_confidence, uint64_t limit) const {
  return lmdb().claims_for_records(entity_id, predicate_type, source_type, min_confidence, limit);
}

ClaimRecords Store::claims_by_content_id_records(std::string_view content_id) const {
  return lmdb().claims_by_index_key_records(lmdb().dbs.content_id_idx, content_id);
}

ClaimRecords Store::claims_by_source_id_records(std::string_view source_id) const {
  return lmdb().claims_by_index_key_records(lmdb().dbs.source_idx, source_id);
}

ClaimRecords Store::claims_by_predicate_id_records(std::string_view predicate_id) const {
  return lmdb().claims_by_index_key_records(lmdb().dbs.predicate_idx, predicate_id);
}

ClaimRecords Store::claims_in_range_records(int64_t min_ts, int64_t max_ts) const {
  return lmdb().claims_in_range_records(min_ts, max_ts);
}

}  // namespace quorix

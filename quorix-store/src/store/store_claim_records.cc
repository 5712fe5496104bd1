// The claim queries that the Python binding reads as records. LMDB answers
// from its stored record bytes without building a Claim; the in-memory back
// end holds Claims, so its answer is encoded into records.
#include "store/store.h"
#include "store/store_dispatch.h"

namespace quorix {

// The in-memory arm runs claims_for with the same five arguments and encodes the Claims it
// returns. The LMDB arm passes the arguments straight to its own record query and never goes
// through claims_for.
ClaimRecords Store::claims_for_records(std::string_view entity_id,
                                       std::optional<std::string_view> predicate_type,
                                       std::optional<std::string_view> source_type,
                                       double min_confidence, uint64_t limit) const {
  return with_backend(BackendArms{
      [&](const MemoryBackend&) {
        return claim_records_from(
            claims_for(entity_id, predicate_type, source_type, min_confidence, limit));
      },
      [&](const LmdbBackend& lmdb) {
        return lmdb.claims_for_records(entity_id, predicate_type, source_type, min_confidence,
                                       limit);
      }});
}

// This is the shared body of the three by-key queries below. Each caller passes two member
// pointers that name the same index, one pointer for each back end, and only the pointer for the
// active back end is used.
ClaimRecords Store::claims_by_key_records(LmdbIndexField lmdb_index,
                                          ClaimLogLookup memory_lookup,
                                          std::string_view key) const {
  return with_backend(BackendArms{
      [&](const MemoryBackend&) {
        // The Claims come from claims_by_key, given the same two pointers, and are then encoded as
        // records.
        return claim_records_from(claims_by_key(lmdb_index, memory_lookup, key));
      },
      [&](const LmdbBackend& lmdb) {
        // lmdb.dbs.*lmdb_index selects the index database named by the member pointer; for
        // example, &LmdbDatabases::source_idx picks dbs.source_idx.
        return lmdb.claims_by_index_key_records(lmdb.dbs.*lmdb_index, key);
      }});
}

ClaimRecords Store::claims_by_content_id_records(std::string_view content_id) const {
  // The LMDB content_id_idx pairs with ClaimLog::claims_by_content_id. A mismatched pair would
  // make the two back ends look the key up in different indexes.
  return claims_by_key_records(&LmdbDatabases::content_id_idx, &ClaimLog::claims_by_content_id,
                               content_id);
}

ClaimRecords Store::claims_by_source_id_records(std::string_view source_id) const {
  // The LMDB source_idx pairs with the in-memory lookup by source id.
  return claims_by_key_records(&LmdbDatabases::source_idx, &ClaimLog::claims_by_source_id,
                               source_id);
}

ClaimRecords Store::claims_by_predicate_id_records(std::string_view predicate_id) const {
  // The LMDB predicate_idx pairs with the in-memory lookup by predicate id.
  return claims_by_key_records(&LmdbDatabases::predicate_idx, &ClaimLog::claims_by_predicate_id,
                               predicate_id);
}

// Both timestamps pass through unchanged to claims_in_range in memory and to the LMDB range query.
ClaimRecords Store::claims_in_range_records(int64_t min_ts, int64_t max_ts) const {
  return with_backend(BackendArms{
      [&](const MemoryBackend&) { return claim_records_from(claims_in_range(min_ts, max_ts)); },
      [&](const LmdbBackend& lmdb) { return lmdb.claims_in_range_records(min_ts, max_ts); }});
}

}  // namespace quorix

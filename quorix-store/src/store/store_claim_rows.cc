// The claim queries that the Python binding reads as rows. LMDB answers from
// its stored record bytes without building a Claim (bfs_claims: with the
// claims it decodes); the in-memory back end points at its stored claims,
// each with the status the query of the same name shows.
#include "store/store.h"
#include "store/store_dispatch.h"

namespace quorix {

// Unlike claims_for_records, the in-memory arm builds no Claims through claims_for. Both lambdas
// declare ClaimRows as their return type, so whatever each back-end call returns is converted to
// the one type that with_backend needs.
ClaimRows Store::claims_for_rows(std::string_view entity_id,
                                 std::optional<std::string_view> predicate_type,
                                 std::optional<std::string_view> source_type,
                                 double min_confidence, uint64_t limit) const {
  return with_backend(BackendArms{
      [&](const MemoryBackend& memory) -> ClaimRows {
        return memory.claims_for_shown(entity_id, predicate_type, source_type, min_confidence,
                                       limit);
      },
      [&](const LmdbBackend& lmdb) -> ClaimRows {
        // This is the same LMDB call that claims_for_records makes; its result becomes ClaimRows
        // through the arm's declared return type.
        return lmdb.claims_for_records(entity_id, predicate_type, source_type, min_confidence,
                                       limit);
      }});
}

// Apart from rows instead of records, this is the same key dispatch as claims_by_key_records, and
// it is called with the same member-pointer pairs.
ClaimRows Store::claims_by_key_rows(LmdbIndexField lmdb_index, ClaimLogLookup memory_lookup,
                                    std::string_view key) const {
  return with_backend(BackendArms{
      [&](const MemoryBackend& memory) -> ClaimRows {
        // memory.claim_log.*memory_lookup binds the ClaimLog member function to the log and calls
        // it with key. shown_claims then turns the claims found into rows.
        return memory.shown_claims((memory.claim_log.*memory_lookup)(key));
      },
      [&](const LmdbBackend& lmdb) -> ClaimRows {
        return lmdb.claims_by_index_key_records(lmdb.dbs.*lmdb_index, key);
      }});
}

ClaimRows Store::claims_by_content_id_rows(std::string_view content_id) const {
  // This pairs content_id_idx with claims_by_content_id, as the records variant does.
  return claims_by_key_rows(&LmdbDatabases::content_id_idx, &ClaimLog::claims_by_content_id,
                            content_id);
}

ClaimRows Store::claims_by_source_id_rows(std::string_view source_id) const {
  // This pairs source_idx with claims_by_source_id.
  return claims_by_key_rows(&LmdbDatabases::source_idx, &ClaimLog::claims_by_source_id,
                            source_id);
}

ClaimRows Store::claims_by_predicate_id_rows(std::string_view predicate_id) const {
  // This pairs predicate_idx with claims_by_predicate_id.
  return claims_by_key_rows(&LmdbDatabases::predicate_idx, &ClaimLog::claims_by_predicate_id,
                            predicate_id);
}

// The range is forwarded unchanged to both back ends.
ClaimRows Store::claims_in_range_rows(int64_t min_ts, int64_t max_ts) const {
  return with_backend(BackendArms{
      [&](const MemoryBackend& memory) -> ClaimRows {
        return memory.claims_in_range_shown(min_ts, max_ts);
      },
      [&](const LmdbBackend& lmdb) -> ClaimRows {
        return lmdb.claims_in_range_records(min_ts, max_ts);
      }});
}

// The LMDB arm returns the result of its ordinary bfs_claims, converted to ClaimAtDepthRows by the
// declared return type. Memory answers with bfs_claims_shown instead.
ClaimAtDepthRows Store::bfs_claims_rows(std::string_view entity_id, uint64_t max_depth) const {
  return with_backend(BackendArms{
      [&](const MemoryBackend& memory) -> ClaimAtDepthRows {
        return memory.bfs_claims_shown(entity_id, max_depth);
      },
      [&](const LmdbBackend& lmdb) -> ClaimAtDepthRows {
        return lmdb.bfs_claims(entity_id, max_depth);
      }});
}

}  // namespace quorix

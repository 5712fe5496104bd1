// Claim queries. The LMDB back end answers each from its indexes; the
// in-memory arms that have no back-end operation of their own are composed
// here from the claim log and the back end's fields. claim_exists,
// count_claims, corroboration_count and get_claim_provenance_chain ignore
// the visibility rule on both back ends.
#include <string>

#include "store/store.h"
#include "store/store_dispatch.h"

namespace quorix {

// The generic lambda is instantiated once for each back-end type, so both back ends must offer
// get_claim with this call shape.
std::optional<Claim> Store::get_claim(std::string_view claim_id) const {
  return with_backend([&](const auto& backend) { return backend.get_claim(claim_id); });
}

std::vector<Claim> Store::all_claims(uint64_t offset, uint64_t limit) const {
  return with_backend(BackendArms{
      [&](const MemoryBackend& memory) {
        // The memory back end splits paging into two calls: a limit of 0 takes every claim from
        // offset onwards, and any other limit caps the count. LMDB takes both values in one call.
        // For example, offset 1 and limit 1 over c1, c2 and c3 gives c2.
        return limit == 0 ? memory.all_claims(offset) : memory.all_claims_limited(offset, limit);
      },
      [&](const LmdbBackend& lmdb) { return lmdb.all_claims(offset, limit); }});
}

std::vector<Claim> Store::claims_in_range(int64_t min_ts, int64_t max_ts) const {
  return with_backend(
      [&](const auto& backend) { return backend.claims_in_range(min_ts, max_ts); });
}

// In memory, newest by claim timestamp; in LMDB, newest by insertion.
std::vector<Claim> Store::most_recent_claims(uint64_t n) const {
  return with_backend([&](const auto& backend) { return backend.most_recent_claims(n); });
}

// This is shared by the three key lookups. The caller names an LMDB index database as a pointer to
// a member of LmdbDatabases and a claim-log lookup as a pointer to a member function of ClaimLog.
// The arm for the live back end applies only the one it needs.
std::vector<Claim> Store::claims_by_key(LmdbIndexField lmdb_index, ClaimLogLookup memory_lookup,
                                        std::string_view key) const {
  return with_backend(BackendArms{
      [&](const MemoryBackend& memory) {
        // The claim log's matches pass through visible_claims, so the memory arm applies the
        // visibility rule here rather than in ClaimLog.
        return memory.visible_claims((memory.claim_log.*memory_lookup)(key));
      },
      [&](const LmdbBackend& lmdb) {
        // dbs.*lmdb_index picks the index database, for example source_idx when the call comes
        // from claims_by_source_id.
        return lmdb.claims_by_index_key(lmdb.dbs.*lmdb_index, key);
      }});
}

std::vector<Claim> Store::claims_by_content_id(std::string_view content_id) const {
  return claims_by_key(&LmdbDatabases::content_id_idx, &ClaimLog::claims_by_content_id,
                       content_id);
}

std::vector<Claim> Store::claims_by_source_id(std::string_view source_id) const {
  return claims_by_key(&LmdbDatabases::source_idx, &ClaimLog::claims_by_source_id, source_id);
}

std::vector<Claim> Store::claims_by_predicate_id(std::string_view predicate_id) const {
  return claims_by_key(&LmdbDatabases::predicate_idx, &ClaimLog::claims_by_predicate_id,
                       predicate_id);
}

bool Store::claim_exists(std::string_view claim_id) const {
  return with_backend(BackendArms{
      [&](const MemoryBackend& memory) { return memory.claim_log.contains(claim_id); },
      [&](const LmdbBackend& lmdb) { return lmdb.claim_exists(std::string(claim_id)); }});
}

uint64_t Store::count_claims() const {
  // The explicit uint64_t return type makes the memory arm agree with the LMDB arm's return type,
  // so with_backend can return a single type.
  return with_backend(BackendArms{
      [](const MemoryBackend& memory) -> uint64_t { return memory.claim_log.entries().size(); },
      [](const LmdbBackend& lmdb) { return lmdb.count_claims(); }});
}

uint32_t Store::corroboration_count(std::string_view content_id) const {
  return with_backend(BackendArms{
      [&](const MemoryBackend& memory) -> uint32_t {
        // A content id that has never been recorded has no entry, and the memory arm reports 0 for
        // it instead of failing.
        const uint32_t* count = memory.corroboration_counts.find(content_id);
        return count == nullptr ? 0 : *count;
      },
      [&](const LmdbBackend& lmdb) { return lmdb.corroboration_count(content_id); }});
}

std::vector<std::string> Store::get_claim_provenance_chain(std::string_view claim_id) const {
  return with_backend(BackendArms{
      [&](const MemoryBackend& memory) -> std::vector<std::string> {
        const Claim* claim = memory.claim_log.get(claim_id);
        // An unknown claim id gives an empty chain rather than an error, which is the same result
        // as a claim that has no chain.
        if (claim == nullptr) return {};
        return claim->provenance.chain;
      },
      [&](const LmdbBackend& lmdb) { return lmdb.get_claim_provenance_chain(claim_id); }});
}

}  // namespace quorix

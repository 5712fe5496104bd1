// Cursor scans over claims and timestamp_idx: the paged scan of all claims,
// the most recently inserted claims and the claims of a timestamp range.
// Every scan decodes one entry at a time, stops as soon as it holds enough,
// and ends at the first cursor step that fails, so a damaged database cannot
// hold it in a loop.
#include <algorithm>

#include "backend/lmdb/env/lmdb_cursor.h"
#include "backend/lmdb/layout/lmdb_seq.h"
#include "backend/lmdb/lmdb_backend.h"
#include "model/records/stored_claim.h"

namespace quorix {
namespace {

// The claim of one claims entry; none for a short key or a bad value.
std::optional<Claim> decode_entry(const lmdb::Entry& entry) {
  if (entry.key.size() < 8) return std::nullopt;
  auto claim = decode_stored_claim(entry.value);
  if (!claim) return std::nullopt;
  return std::move(*claim);
}

// Appends the seqs of timestamp_idx from `lo` to `hi` (both included,
// lo <= hi), in ascending timestamp and then seq order. The two bounds must
// share a sign: within one sign, byte order is numeric order.
void collect_range_seqs(const lmdb::Txn& txn, lmdb::Dbi timestamp_idx, int64_t lo, int64_t hi,
                        std::vector<uint64_t>& seqs) {
  auto cursor = lmdb::Cursor::open(txn, timestamp_idx);
  if (!cursor) return;
  const SeqBytes lo_key(static_cast<uint64_t>(lo));
  const SeqBytes hi_key(static_cast<uint64_t>(hi));
  lmdb::Entry entry;
  for (int rc = cursor->set_range(lo_key, entry); rc == 0 && entry.key <= hi_key.view();
       rc = cursor->next(entry)) {
    if (entry.key.size() < 8 || entry.value.size() < 8) continue;
    seqs.push_back(*decode_seq(entry.value.substr(0, 8)));
  }
}

}  // namespace

std::vector<Claim> LmdbBackend::all_claims(size_t offset, size_t limit) const {
  auto txn = require_env().begin_read();
  if (!txn) return {};
  auto cursor = lmdb::Cursor::open(*txn, dbs.claims);
  if (!cursor) return {};
  std::vector<Claim> claims;
  size_t to_skip = offset;
  lmdb::Entry entry;
  for (int rc = cursor->first(entry); rc == 0; rc = cursor->next(entry)) {
    auto claim = decode_entry(entry);
    if (!claim || !show_if_visible(*claim)) continue;
    if (to_skip > 0) {
      --to_skip;
      continue;
    }
    claims.push_back(std::move(*claim));
    if (claims.size() == limit) break;
  }
  return claims;
}

// Differs from the memory back end's on purpose: the newest seqs, then by timestamp.
std::vector<Claim> LmdbBackend::most_recent_claims(size_t n) const {
  if (n == 0) return {};
  auto txn = require_env().begin_read();
  if (!txn) return {};
  auto cursor = lmdb::Cursor::open(*txn, dbs.claims);
  if (!cursor) return {};
  // n comes from the caller; the stored entries bound what can be returned.
  MDB_stat stat;
  std::vector<Claim> claims;
  if (txn->stat(dbs.claims, stat) == 0) claims.reserve(std::min<size_t>(n, stat.ms_entries));
  lmdb::Entry entry;
  for (int rc = cursor->last(entry); rc == 0 && claims.size() < n; rc = cursor->prev(entry)) {
    auto claim = decode_entry(entry);
    if (claim && show_if_visible(*claim)) claims.push_back(std::move(*claim));
  }
  std::stable_sort(claims.begin(), claims.end(),
                   [](const Claim& a, const Claim& b) { return a.timestamp > b.timestamp; });
  return claims;
}

std::vector<Claim> LmdbBackend::claims_in_range(int64_t min_ts, int64_t max_ts) const {
  return claims_in_range_records(min_ts, max_ts).to_claims();
}

ClaimRecords LmdbBackend::claims_in_range_records(int64_t min_ts, int64_t max_ts) const {
  const lmdb::Environment& environment = require_env();
  if (min_ts > max_ts) return {};
  auto txn = environment.begin_read();
  if (!txn) return {};
  // Negative timestamps sort after the others as key bytes, so the range is
  // read as two byte ranges, the negative one first.
  std::vector<uint64_t> seqs;
  if (min_ts < 0) {
    collect_range_seqs(*txn, dbs.timestamp_idx, min_ts, std::min<int64_t>(max_ts, -1), seqs);
  }
  if (max_ts >= 0) {
    collect_range_seqs(*txn, dbs.timestamp_idx, std::max<int64_t>(min_ts, 0), max_ts, seqs);
  }
  return visible_records_by_seq(*txn, seqs);
}

}  // namespace quorix

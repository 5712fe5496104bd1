// The lookups by time. While claims arrive in timestamp order the stored
// timestamp list is already the view and is binary-searched in place; after
// the first out-of-order claim each call sorts a copy of it instead.
#include <algorithm>

#include "claim_log/claim_log.h"

namespace quorix {

std::span<const ClaimLog::TimestampEntry> ClaimLog::timestamp_view(
    std::vector<TimestampEntry>& scratch) const {
  if (ts_sorted_) return timestamps_;
  scratch = timestamps_;
  // Stable on the timestamp alone: the list is in position order, so ties
  // stay in position order.
  std::stable_sort(scratch.begin(), scratch.end(),
                   [](const TimestampEntry& a, const TimestampEntry& b) { return a.first < b.first; });
  return scratch;
}

ClaimLog::ClaimRefs ClaimLog::claims_in_range(int64_t min_ts, int64_t max_ts) const {
  ClaimRefs claims;
  if (min_ts > max_ts) return claims;
  std::vector<TimestampEntry> scratch;
  const auto view = timestamp_view(scratch);
  const auto begin = std::partition_point(
      view.begin(), view.end(), [&](const TimestampEntry& e) { return e.first < min_ts; });
  const auto end = std::partition_point(
      begin, view.end(), [&](const TimestampEntry& e) { return e.first <= max_ts; });
  claims.reserve(end - begin);
  for (auto it = begin; it != end; ++it) {
    if (it->second < entries_.size()) claims.push_back(&entries_[it->second]);
  }
  return claims;
}

ClaimLog::ClaimRefs ClaimLog::most_recent(uint64_t n) const {
  ClaimRefs claims;
  if (n == 0) return claims;
  claims.reserve(std::min<uint64_t>(n, entries_.size()));
  visit_newest_first([&](const Claim& claim) {
    claims.push_back(&claim);
    return claims.size() < n;
  });
  return claims;
}

}  // namespace quorix

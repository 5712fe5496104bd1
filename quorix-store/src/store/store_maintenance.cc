// Maintenance: purge, alias rebuild, counter and index repair, compaction
// and reader slots, forwarded to the back end after the read-only guard of
// the three operations that have one.
#include <utility>

#include "store/store.h"

namespace quorix {

StoreResult<uint64_t> Store::purge_source(std::string_view source_id) {
  if (read_only_) return unexpected(StoreError::read_only());
  return lmdb().purge_source(source_id);
}

StoreResult<void> Store::clear_aliases() {
  if (read_only_) return unexpected(StoreError::read_only());
  return lmdb().clear_aliases();
}

StoreResult<void> Store::rebuild_counters() { return lmdb().rebuild_counters(); }

StoreResult<uint64_t> Store::rebuild_causal_adj() {
  if (read_only_) return unexpected(StoreError::read_only());
  return lmdb().rebuild_causal_adj();
}

StoreResult<uint64_t> Store::backfill_pred_id_counts() { return lmdb().backfill_pred_id_counts(); }

StoreResult<uint64_t> Store::backfill_claim_summaries() { return lmdb().backfill_claim_summaries(); }

StoreResult<uint64_t> Store::backfill_analytics_counters() {
  return lmdb().backfill_analytics_counters();
}

StoreResult<bool> Store::compact() { return lmdb().compact(); }

StoreResult<uint64_t> Store::reader_check() const {
  auto cleared = lmdb().reader_check();
  if (!cleared) return unexpected(std::move(cleared).error());
  return uint64_t{*cleared};
}

std::pair<uint32_t, uint32_t> Store::reader_info() const { return lmdb().reader_info(); }

}  // namespace quorix

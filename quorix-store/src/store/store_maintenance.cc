// Maintenance: purge, alias rebuild, counter and index repair, compaction
// and reader slots, forwarded to the LMDB back end after the read-only guard
// of the three operations that have one. An in-memory store keeps no
// counters, indexes on disk or reader slots, so each answers success with
// nothing done (0, false, (0, 0)); clear_aliases leaves its alias table as
// it is.
#include <utility>

#include "store/store.h"
#include "store/store_dispatch.h"

namespace quorix {
namespace {

// The in-memory answers: done, with nothing to count.
constexpr auto kMemoryNothingCounted = [](const MemoryBackend&) -> StoreResult<uint64_t> {
  return uint64_t{0};
};
constexpr auto kMemoryNothingToDo = [](const MemoryBackend&) -> StoreResult<void> { return {}; };

}  // namespace

StoreResult<uint64_t> Store::purge_source(std::string_view source_id) {
  if (read_only_) return unexpected(StoreError::read_only());
  return with_backend(BackendArms{
      kMemoryNothingCounted,
      [&](LmdbBackend& lmdb) { return lmdb.purge_source(source_id); }});
}

StoreResult<void> Store::clear_aliases() {
  if (read_only_) return unexpected(StoreError::read_only());
  return with_backend(BackendArms{kMemoryNothingToDo,
                                  [](LmdbBackend& lmdb) { return lmdb.clear_aliases(); }});
}

StoreResult<void> Store::rebuild_counters() {
  return with_backend(BackendArms{kMemoryNothingToDo,
                                  [](LmdbBackend& lmdb) { return lmdb.rebuild_counters(); }});
}

StoreResult<uint64_t> Store::rebuild_causal_adj() {
  if (read_only_) return unexpected(StoreError::read_only());
  return with_backend(
      BackendArms{kMemoryNothingCounted,
                  [](LmdbBackend& lmdb) { return lmdb.rebuild_causal_adj(); }});
}

StoreResult<uint64_t> Store::backfill_pred_id_counts() {
  return with_backend(
      BackendArms{kMemoryNothingCounted,
                  [](LmdbBackend& lmdb) { return lmdb.backfill_pred_id_counts(); }});
}

StoreResult<uint64_t> Store::backfill_claim_summaries() {
  return with_backend(
      BackendArms{kMemoryNothingCounted,
                  [](LmdbBackend& lmdb) { return lmdb.backfill_claim_summaries(); }});
}

StoreResult<uint64_t> Store::backfill_analytics_counters() {
  return with_backend(
      BackendArms{kMemoryNothingCounted,
                  [](LmdbBackend& lmdb) { return lmdb.backfill_analytics_counters(); }});
}

StoreResult<bool> Store::compact() {
  return with_backend(BackendArms{[](MemoryBackend&) -> StoreResult<bool> { return false; },
                                  [](LmdbBackend& lmdb) { return lmdb.compact(); }});
}

StoreResult<uint64_t> Store::reader_check() const {
  return with_backend(BackendArms{
      kMemoryNothingCounted,
      [](const LmdbBackend& lmdb) -> StoreResult<uint64_t> {
        auto cleared = lmdb.reader_check();
        if (!cleared) return unexpected(std::move(cleared).error());
        return uint64_t{*cleared};
      }});
}

std::pair<uint32_t, uint32_t> Store::reader_info() const {
  return with_backend(BackendArms{
      [](const MemoryBackend&) { return std::pair<uint32_t, uint32_t>{0, 0}; },
      [](const LmdbBackend& lmdb) { return lmdb.reader_info(); }});
}

}  // namespace quorix

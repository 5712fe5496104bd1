// The maintenance methods of KovaStore: compact, reader_check, reader_info,
// purge_source, clear_aliases, rebuild_counters, rebuild_causal_adj and the
// three backfills. Each makes one store call with the interpreter lock held;
// a StoreError raises RuntimeError with its display text (reader_check:
// ValueError "reader_check failed: <text>"). reader_check and reader_info
// take the shared borrow, the others the exclusive one.
#include <Python.h>

#include <string_view>

#include "borrow.h"
#include "method_call.h"

namespace quorix::py {
namespace {

// purge_source is the only method in this file with a parameter. The rest are plain_method rows
// that take none.
constexpr Param kSourceIdParams[] = {{"source_id"}};

// The count of a store call that returns one, or RuntimeError.
template <typename Result>
PyObject* count_or_raise(const Result& result) {
  // Result only needs a truth test, error() and a dereference that gives a count. The count
  // crosses as unsigned long long, so a count of 0 returns the Python int 0, not None.
  if (!result) {
    raise_store_error(PyExc_RuntimeError, result.error());
    return nullptr;
  }
  return PyLong_FromUnsignedLongLong(*result);
}

// This is the void counterpart of count_or_raise: success returns None.
PyObject* none_or_raise(const StoreResult<void>& result) {
  if (!result) {
    raise_store_error(PyExc_RuntimeError, result.error());
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject* compact(PyObject* self) {
  ExclusiveBorrow borrow(self);
  if (!borrow) return nullptr;
  // compact yields a boolean rather than a count, so it is checked inline and returned through
  // PyBool_FromLong instead of count_or_raise.
  const auto compacted = borrow.store().compact();
  if (!compacted) {
    raise_store_error(PyExc_RuntimeError, compacted.error());
    return nullptr;
  }
  return PyBool_FromLong(*compacted);
}

PyObject* reader_check(PyObject* self) {
  SharedBorrow borrow(self);
  if (!borrow) return nullptr;
  const auto cleared = borrow.store().reader_check();
  if (!cleared) {
    raise_store_error(PyExc_ValueError, cleared.error(), "reader_check failed: ");
    return nullptr;
  }
  // The cleared count is returned as a Python int, and 0 means no slot was freed.
  return PyLong_FromUnsignedLongLong(*cleared);
}

PyObject* reader_info(PyObject* self) {
  SharedBorrow borrow(self);
  if (!borrow) return nullptr;
  // reader_info has no failure path. The store returns the pair directly, and the structured
  // binding splits it into used and max.
  const auto [used, max] = borrow.store().reader_info();
  // Each value is cast to unsigned long to match the k codes, giving a two-item tuple of ints such
  // as (3, 126).
  return Py_BuildValue("(kk)", static_cast<unsigned long>(used), static_cast<unsigned long>(max));
}

PyObject* purge_source(PyObject* self, const ArgReader& in) {
  ExclusiveBorrow borrow(self);
  std::string_view source_id;
  // The borrow is tested before source_id is converted, so a store that is already borrowed fails
  // without reading the argument.
  if (!borrow || !in.text(0, source_id)) return nullptr;
  return count_or_raise(borrow.store().purge_source(source_id));
}

PyObject* clear_aliases(PyObject* self) {
  ExclusiveBorrow borrow(self);
  if (!borrow) return nullptr;
  // clear_aliases and rebuild_counters return nothing, so they go through none_or_raise. The other
  // writers here return counts.
  return none_or_raise(borrow.store().clear_aliases());
}

PyObject* rebuild_counters(PyObject* self) {
  ExclusiveBorrow borrow(self);
  if (!borrow) return nullptr;
  return none_or_raise(borrow.store().rebuild_counters());
}

PyObject* rebuild_causal_adj(PyObject* self) {
  ExclusiveBorrow borrow(self);
  if (!borrow) return nullptr;
  // rebuild_causal_adj and the three backfills differ only in the store call. Each passes its
  // count to count_or_raise, which turns a failure into RuntimeError.
  return count_or_raise(borrow.store().rebuild_causal_adj());
}

PyObject* backfill_pred_id_counts(PyObject* self) {
  ExclusiveBorrow borrow(self);
  if (!borrow) return nullptr;
  return count_or_raise(borrow.store().backfill_pred_id_counts());
}

PyObject* backfill_claim_summaries(PyObject* self) {
  ExclusiveBorrow borrow(self);
  if (!borrow) return nullptr;
  return count_or_raise(borrow.store().backfill_claim_summaries());
}

PyObject* backfill_analytics_counters(PyObject* self) {
  ExclusiveBorrow borrow(self);
  if (!borrow) return nullptr;
  return count_or_raise(borrow.store().backfill_analytics_counters());
}

// Every row below uses kInstance, so no method in this file is static.
constexpr MethodKind kInstance = MethodKind::Instance;

}  // namespace

const MethodRow kCompact{"compact", kInstance, plain_method<compact>,
                         "Compact the database file, reclaiming free pages.\n"
                         "Returns True if compaction freed any space.\n"
                         "Raises RuntimeError while another store object or process\n"
                         "has the database open, and on a read-only store."};
const MethodRow kReaderCheck{
    "reader_check", kInstance, plain_method<reader_check>,
    "Prune LMDB reader slots left behind by dead processes\n"
    "(SIGKILL, OOM, container eviction). Without periodic cleanup\n"
    "the shared reader table eventually fills up and blocks all new\n"
    "opens with MDB_READERS_FULL. Called automatically on every\n"
    "`KovaStore` open; exposed here for operators who want to run\n"
    "it on a background timer in long-lived services.\n"
    "\n"
    "Returns the number of stale slots freed. No-op for in-memory stores."};
const MethodRow kReaderInfo{
    "reader_info", kInstance, plain_method<reader_info>,
    "Current reader-slot occupancy as (used, max). `used` includes\n"
    "live *and* stale slots \u2014 call `reader_check()` first to prune\n"
    "stale entries if you want a live-only count."};
// Row order here does not follow the function order above; only the names tie each row to its
// method.
const MethodRow kRebuildCausalAdj{"rebuild_causal_adj", kInstance, plain_method<rebuild_causal_adj>,
                                  "Rebuild the causal_adj index from existing claims.\n"
                                  "One-time operation for databases created before the index existed."};
const MethodRow kClearAliases{
    "clear_aliases", kInstance, plain_method<clear_aliases>,
    "Reset the union-find alias table and rebuild from remaining same_as claims.\n"
    "Call after purge_source() when same_as claims were purged."};
const MethodRow kPurgeSource{
    "purge_source", kInstance, bound_method<kPurgeSource, purge_source>, kSourceIdParams,
    "Physically delete all claims from a source_id from all indexes.\n"
    "Unlike retract_source() which tombstones (preserving append-only),\n"
    "this removes data permanently. Returns the number of claims deleted.\n"
    "Call compact() afterwards to reclaim disk space."};
const MethodRow kBackfillPredIdCounts{
    "backfill_pred_id_counts", kInstance, plain_method<backfill_pred_id_counts>,
    "Backfill pred_id_counts counter table for existing databases.\n"
    "Scans PREDICATE_IDX once and persists counts. Only needed once per DB."};
const MethodRow kBackfillClaimSummaries{
    "backfill_claim_summaries", kInstance, plain_method<backfill_claim_summaries>,
    "Backfill claim_summaries table for existing databases.\n"
    "Builds lightweight summaries (~200 bytes each) for fast analytics queries.\n"
    "Auto-triggered on schema upgrade, but can be called manually."};
// Nothing in this code enforces running backfill_claim_summaries first, so that order is left to
// the caller.
const MethodRow kBackfillAnalyticsCounters{
    "backfill_analytics_counters", kInstance, plain_method<backfill_analytics_counters>,
    "Backfill analytics counter tables for sub-second analytics on large databases.\n"
    "Populates entity_pred_counts, entity_src_counts, and pred_pair_counts from claim_summaries.\n"
    "Must be called after backfill_claim_summaries. Returns number of claims processed."};
const MethodRow kRebuildCounters{
    "rebuild_counters", kInstance, plain_method<rebuild_counters>,
    "Rebuild all analytics counters and claim_summaries from the claims table.\n"
    "Call after bulk loading/merging with bulk_load_mode enabled."};

}  // namespace quorix::py

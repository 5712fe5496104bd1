/*
 * Keeps per-site call counts and failure rules under one mutex, so every thread and transaction
 * sharing the plan shares one count.
 */
#include "backend/lmdb/env/lmdb_fault_plan.h"

namespace quorix {

void LmdbFaultPlan::fail_nth(LmdbFaultSite site, uint64_t nth, int rc) {
  std::lock_guard lock(mutex_);
  rules_.push_back({site, nth, rc});
}

int LmdbFaultPlan::on_call(LmdbFaultSite site) {
  std::lock_guard lock(mutex_);
  // Counting comes before the rule search, so the first call is 1; if two rules match one call,
  // the one added first wins.
  const uint64_t call = ++calls_[static_cast<size_t>(site)];
  for (const Rule& rule : rules_) {
    if (rule.site == site && rule.nth == call) return rule.rc;
  }
  return 0;
}

uint64_t LmdbFaultPlan::calls(LmdbFaultSite site) const {
  std::lock_guard lock(mutex_);
  return calls_[static_cast<size_t>(site)];
}

}  // namespace quorix

// Test seam: make chosen LMDB calls fail, so that failure paths are tested
// without filling a disk or a map.
//
//   auto plan = std::make_shared<LmdbFaultPlan>();
//   plan->fail_nth(LmdbFaultSite::Commit, 1, MDB_MAP_FULL);
//   backend.env->set_fault_plan(plan);   // before starting transactions
//   ... the next commit on that environment returns MDB_MAP_FULL ...
//
// Calls are counted per site (write-transaction begins, puts, and commits of
// write transactions) from the moment the plan is installed, across every
// transaction of the environment, and so of every store sharing it. Calls
// refused because an earlier put failed are not counted.
// A failed begin starts no transaction. A failed commit aborts the
// transaction, as LMDB does. A failed put stores nothing and leaves the
// write transaction unusable: its later puts, deletes and commit return
// MDB_BAD_TXN, as after LMDB's own allocation failures (MDB_MAP_FULL).
//
// Nothing outside C++ tests can reach this; with no plan installed the
// transaction wrapper pays one pointer check per call.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

namespace quorix {

enum class LmdbFaultSite : uint8_t { BeginWrite = 0, Put = 1, Commit = 2 };

class LmdbFaultPlan {
 public:
  // The nth call (1-based) at `site` fails with the LMDB code `rc`.
  void fail_nth(LmdbFaultSite site, uint64_t nth, int rc);

  // Counts a call at `site`: 0 to let it run, else the code to fail with.
  int on_call(LmdbFaultSite site);

  // Calls seen at `site` so far.
  uint64_t calls(LmdbFaultSite site) const;

 private:
  struct Rule {
    LmdbFaultSite site;
    uint64_t nth;
    int rc;
  };

  mutable std::mutex mutex_;
  std::array<uint64_t, 3> calls_{};
  std::vector<Rule> rules_;
};

}  // namespace quorix

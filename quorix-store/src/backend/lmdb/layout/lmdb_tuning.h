// Test seam: sizes that C++ tests shrink to reach chunk boundaries and
// failure paths cheaply, and the points where a test stops a compaction or
// a merge. The store facade always opens with the defaults, so nothing
// reachable from Python can change them. (Failing LMDB calls on purpose is
// the environment's fault plan: lmdb_fault_plan.h.)
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "backend/lmdb/layout/lmdb_constants.h"

namespace quorix {

// Points of a compaction (lmdb_compact_copy.h): the store is locked and
// nothing written yet; the copy is written, synced and checked, not yet in
// place; it has replaced "data.mdb".
enum class CompactStep : uint8_t { Locked, CopyWritten, Swapped };

struct LmdbTuning {
  uint64_t claim_chunk = kClaimChunk;
  uint64_t small_chunk = kSmallChunk;
  // Replaces the map size computed from the data file.
  std::optional<uint64_t> map_size;
  // Called at each CompactStep of compact().
  std::function<void(CompactStep)> compact_step_hook;
  // Called by merge_from once it has found the source directory, before it
  // opens the store there.
  std::function<void()> merge_source_found_hook;
};

}  // namespace quorix

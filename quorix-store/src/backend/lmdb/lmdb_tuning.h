// Test seam: sizes that C++ tests shrink to reach chunk boundaries and
// failure paths cheaply. The store facade always opens with the defaults, so
// nothing reachable from Python can change them. (Failing LMDB calls on
// purpose is the environment's fault plan: lmdb_fault_plan.h.)
#pragma once

#include <cstdint>
#include <optional>

#include "backend/lmdb/lmdb_constants.h"

namespace quorix {

struct LmdbTuning {
  uint64_t claim_chunk = kClaimChunk;
  uint64_t small_chunk = kSmallChunk;
  // Replaces the map size computed from the data file.
  std::optional<uint64_t> map_size;
};

}  // namespace quorix

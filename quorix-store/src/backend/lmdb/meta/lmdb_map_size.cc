/*
 * Derives an environment's map size from the length of its data.mdb: data_file_size reads the
 * length, then open_map_size or read_only_map_size scales it, applies a floor and rounds up to
 * whole GiB.
 */
#include "backend/lmdb/meta/lmdb_map_size.h"

#include <algorithm>
#include <system_error>

#include "backend/lmdb/layout/lmdb_constants.h"

namespace quorix {
namespace {

// Adding kGiB - 1 before dividing makes any remainder round up: 2.5 GiB gives 3 GiB, while exactly
// 3 GiB stays 3 GiB.
uint64_t round_up_to_gib(uint64_t bytes) { return (bytes + kGiB - 1) / kGiB * kGiB; }

}  // namespace

std::optional<uint64_t> data_file_size(const std::filesystem::path& store_dir) {
  const std::filesystem::path file = store_dir / "data.mdb";
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return std::nullopt;
  const uintmax_t size = std::filesystem::file_size(file, ec);
  return ec ? 0 : static_cast<uint64_t>(size);
}

uint64_t open_map_size(std::optional<uint64_t> data_size) {
  if (!data_size) return kOpenMapFloor;
  return round_up_to_gib(std::max(4 * *data_size, kOpenMapFloor));
}

uint64_t read_only_map_size(std::optional<uint64_t> data_size) {
  if (!data_size) return kReadMapFloor;
  return round_up_to_gib(std::max((3 * *data_size) >> 1, kReadMapFloor));
}

}  // namespace quorix

// Map size of an environment, fixed at open from the current size of its
// data file so that the store can grow without a resize while it is open:
// normal open: max(4 x size, kOpenMapFloor); read-only open (and a merge
// source): max(1.5 x size rounded down, kReadMapFloor); both rounded up to
// whole GiB. Without a data file the floor applies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quorix {

// The length of "data.mdb" in `store_dir`: none when the file does not
// exist, 0 when it exists but its length cannot be read.
std::optional<uint64_t> data_file_size(const std::filesystem::path& store_dir);

uint64_t open_map_size(std::optional<uint64_t> data_size);
uint64_t read_only_map_size(std::optional<uint64_t> data_size);

}  // namespace quorix

// grow_for: makes a container (vector, hash map, TextTable) hold room for
// a number of elements before a batch fills it.
#pragma once

#include <algorithm>
#include <cstddef>

namespace quorix {

// Room for `wanted` elements, at least doubling when it grows: a reserve
// of exactly what the next small batch needs would make every batch move
// the whole container (and a hash table asked for less than it holds can
// even shrink), so a container already big enough is left alone.
template <typename Container>
void grow_for(Container& container, size_t wanted) {
  size_t room;
  if constexpr (requires { container.capacity(); }) {
    room = container.capacity();
  } else {
    room = static_cast<size_t>(static_cast<float>(container.bucket_count()) *
                               container.max_load_factor());
  }
  if (wanted > room) container.reserve(std::max(wanted, 2 * container.size()));
}

}  // namespace quorix

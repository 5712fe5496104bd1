// Bytes for the keys built while claims are written: the composite and
// timestamp keys of a whole chunk must outlive its planning, so they are
// bump-allocated from blocks that clear() keeps for the next chunk.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorix {

class KeyArena {
 public:
  // `parts` joined by `separator`, valid until clear().
  std::string_view join(std::initializer_list<std::string_view> parts, char separator);
  // A copy of `bytes`, valid until clear().
  std::string_view copy(std::string_view bytes);
  void clear();

 private:
  char* allocate(size_t n);

  static constexpr size_t kFirstBlockBytes = 4 << 10;
  static constexpr size_t kMaxBlockBytes = 1 << 20;

  struct Block {
    std::unique_ptr<char[]> bytes;
    size_t size;
  };
  std::vector<Block> blocks_;
  size_t current_ = 0;  // index of the block being filled
  size_t used_ = 0;     // bytes taken from it
  std::vector<std::unique_ptr<char[]>> oversized_;
};

}  // namespace quorix

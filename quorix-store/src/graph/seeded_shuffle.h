// The seeded shuffle that picks betweenness sources: a 64-bit seed is
// stretched into a 32-byte key by eight PCG32 steps, the key drives a
// ChaCha stream of 12 rounds (64-bit block counter and stream number 0),
// and a Fisher-Yates pass from the end draws each swap index below a bound
// by widening multiplication with rejection. The same seed always yields
// the same permutation of 0..n-1, on every platform.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorix {

// 32-bit words of a ChaCha keystream, in order. A 64-bit draw takes two
// consecutive words, the first as the low half.
class ChaChaWords {
 public:
  using Key = std::array<uint32_t, 8>;

  explicit ChaChaWords(const Key& key, unsigned rounds = 12);
  // The key the PCG32 expansion makes of `seed`.
  static Key key_from_seed(uint64_t seed);

  uint32_t next_u32();
  uint64_t next_u64();

 private:
  static constexpr size_t kBlocksPerRefill = 4;
  void refill();

  std::array<uint32_t, 16> input_;  // constants, key, block counter, stream
  unsigned rounds_;
  std::array<uint32_t, 16 * kBlocksPerRefill> buffer_{};
  size_t next_ = buffer_.size();
};

// An index below `bound` (>= 1), unbiased: 32-bit words while the bound
// fits in 32 bits, 64-bit draws otherwise.
template <class WordSource>
uint64_t index_below(WordSource& words, uint64_t bound) {
  if (bound <= UINT32_MAX) {
    const uint32_t range = static_cast<uint32_t>(bound);
    const uint32_t zone = (range << __builtin_clz(range)) - 1;
    while (true) {
      const uint64_t product = uint64_t{words.next_u32()} * range;
      if (static_cast<uint32_t>(product) <= zone) return product >> 32;
    }
  }
  const uint64_t zone = (bound << __builtin_clzll(bound)) - 1;
  while (true) {
    const unsigned __int128 product = static_cast<unsigned __int128>(words.next_u64()) * bound;
    if (static_cast<uint64_t>(product) <= zone) return static_cast<uint64_t>(product >> 64);
  }
}

// 0, 1, ..., n-1 shuffled by the generator that `seed` keys.
std::vector<size_t> seeded_permutation(size_t n, uint64_t seed);

}  // namespace quorix

/*
 * Produces the ChaCha keystream that seeded_permutation uses. The constructor lays out the
 * constants and key in a 16-word input block, and refill runs four blocks into a buffer while
 * advancing the block counter. next_u32 and next_u64 hand out buffered words and refill only once
 * the buffer is spent. seeded_permutation keys a generator from the seed and shuffles 0..n-1,
 * drawing each swap index through index_below.
 */
#include "graph/seeded_shuffle.h"

#include <bit>
#include <numeric>
#include <utility>

namespace quorix {
namespace {

// "expand 32-byte k" as four little-endian words.
constexpr std::array<uint32_t, 4> kSigma = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

void quarter_round(std::array<uint32_t, 16>& x, int a, int b, int c, int d) {
  // The order of these add, xor and rotate steps is part of the keystream definition; reordering
  // them changes every output word and breaks the reference vectors.
  x[a] += x[b]; x[d] = std::rotl(x[d] ^ x[a], 16);
  x[c] += x[d]; x[b] = std::rotl(x[b] ^ x[c], 12);
  x[a] += x[b]; x[d] = std::rotl(x[d] ^ x[a], 8);
  x[c] += x[d]; x[b] = std::rotl(x[b] ^ x[c], 7);
}

}  // namespace

ChaChaWords::ChaChaWords(const Key& key, unsigned rounds) : rounds_(rounds) {
  // Words 12 to 15, the block counter and stream number, must start at zero; the copies below only
  // fill words 0 to 11.
  input_.fill(0);
  std::copy(kSigma.begin(), kSigma.end(), input_.begin());
  std::copy(key.begin(), key.end(), input_.begin() + 4);
}

ChaChaWords::Key ChaChaWords::key_from_seed(uint64_t seed) {
  Key key{};
  uint64_t state = seed;
  for (uint32_t& word : key) {
    state = state * 6364136223846793005ULL + 11634580027462260723ULL;
    const auto shifted = static_cast<uint32_t>(((state >> 18) ^ state) >> 27);
    word = std::rotr(shifted, static_cast<int>(state >> 59));
  }
  return key;
}

void ChaChaWords::refill() {
  for (size_t block = 0; block < kBlocksPerRefill; ++block) {
    std::array<uint32_t, 16> x = input_;
    // Each pass runs one column round and one diagonal round, so the default of 12 rounds makes
    // six passes.
    for (unsigned round = 0; round < rounds_; round += 2) {
      quarter_round(x, 0, 4, 8, 12);
      quarter_round(x, 1, 5, 9, 13);
      quarter_round(x, 2, 6, 10, 14);
      quarter_round(x, 3, 7, 11, 15);
      quarter_round(x, 0, 5, 10, 15);
      quarter_round(x, 1, 6, 11, 12);
      quarter_round(x, 2, 7, 8, 13);
      quarter_round(x, 3, 4, 9, 14);
    }
    // Adding the original input back to the mixed state is part of the block function the
    // reference keystreams expect.
    for (size_t i = 0; i < 16; ++i) buffer_[block * 16 + i] = x[i] + input_[i];
    // Words 12 and 13 hold one 64-bit block counter.
    if (++input_[12] == 0) ++input_[13];
  }
  next_ = 0;
}

uint32_t ChaChaWords::next_u32() {
  // next_ starts at buffer_.size(), so the very first draw triggers the first refill, and every
  // 64th draw after that refills again.
  if (next_ == buffer_.size()) refill();
  return buffer_[next_++];
}

uint64_t ChaChaWords::next_u64() {
  const uint64_t low = next_u32();
  return low | (uint64_t{next_u32()} << 32);
}

std::vector<size_t> seeded_permutation(size_t n, uint64_t seed) {
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  ChaChaWords words(ChaChaWords::key_from_seed(seed));
  // The loop walks from the end, drawing each swap partner from 0..i; for n of 0 or 1 it makes no
  // draws and returns the identity.
  for (size_t i = n; i-- > 1;) std::swap(order[i], order[index_below(words, i + 1)]);
  return order;
}

}  // namespace quorix

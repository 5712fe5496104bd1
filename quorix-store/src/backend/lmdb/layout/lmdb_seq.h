// Sequence numbers in LMDB keys and values: u64, 8 bytes big-endian, so that
// LMDB's byte order is numeric order.
//
// The counter holds the number after the last one given out, so the largest
// u64 is never given to a claim: once the counter reaches it, writes are
// refused. Wrapping to 0 would hand out numbers that claims already hold.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "model/base/store_error.h"

namespace quorix {

inline constexpr uint64_t kSeqCounterLimit = std::numeric_limits<uint64_t>::max();

// `first`, when `count` claims can take the numbers from it on; an error
// when the counter would pass kSeqCounterLimit. A failed `first` passes
// through.
inline StoreResult<uint64_t> seq_run_start(StoreResult<uint64_t> first, uint64_t count) {
  if (first && count > kSeqCounterLimit - *first) {
    return unexpected(StoreError{
        StoreErrorKind::ProvenanceError,
        "claim sequence numbers exhausted: " + std::to_string(count) +
            " claims cannot be numbered from " + std::to_string(*first) + ", the last number is " +
            std::to_string(kSeqCounterLimit - 1)});
  }
  return first;
}

class SeqBytes {
 public:
  explicit SeqBytes(uint64_t seq) {
    for (int i = 7; i >= 0; --i, seq >>= 8) bytes_[i] = static_cast<char>(seq & 0xff);
  }
  std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
  operator std::string_view() const { return view(); }

 private:
  std::array<char, 8> bytes_;
};

// The seq held by exactly 8 bytes; anything else does not decode.
inline std::optional<uint64_t> decode_seq(std::string_view bytes) {
  if (bytes.size() != 8) return std::nullopt;
  uint64_t seq = 0;
  for (char b : bytes) seq = (seq << 8) | static_cast<uint8_t>(b);
  return seq;
}

}  // namespace quorix

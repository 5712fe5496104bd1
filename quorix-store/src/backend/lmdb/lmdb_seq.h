// Sequence numbers in LMDB keys and values: u64, 8 bytes big-endian, so that
// LMDB's byte order is numeric order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorix {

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

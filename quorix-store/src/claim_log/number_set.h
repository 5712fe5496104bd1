// NumberSet: a set of 32-bit numbers in one open-addressed array (linear
// probing, power-of-two capacity, at most half full). The claim log keeps
// one per entity for its neighbours: most hold a handful of numbers, a few
// hubs tens of thousands, and every claim tests two of them, so a set must
// be one small allocation and a test must touch one cache line or two.
//
// The number 0xFFFFFFFF marks an empty slot and cannot be stored. Iteration
// order follows the slots and is unspecified.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorix {

class NumberSet {
 public:
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

  // False when the number was held already.
  bool insert(uint32_t number) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    uint32_t& slot = slots_[find_slot(number)];
    if (slot == number) return false;
    slot = number;
    ++size_;
    return true;
  }

  bool contains(uint32_t number) const {
    return !slots_.empty() && slots_[find_slot(number)] == number;
  }

  // Room for `count` numbers without growing; never shrinks.
  void reserve(size_t count) {
    size_t capacity = slots_.empty() ? 4 : slots_.size();
    while (capacity < 2 * count) capacity *= 2;
    if (capacity > slots_.size()) rehash(capacity);
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  template <typename Visit>
  void for_each(Visit&& visit) const {
    for (uint32_t number : slots_) {
      if (number != kEmpty) visit(number);
    }
  }

 private:
  // The slot holding the number, else the empty slot where it would go.
  size_t find_slot(uint32_t number) const {
    const size_t mask = slots_.size() - 1;
    // Fibonacci hashing spreads consecutive numbers over the table.
    size_t slot = static_cast<size_t>((uint64_t{number} * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    while (slots_[slot] != number && slots_[slot] != kEmpty) slot = (slot + 1) & mask;
    return slot;
  }

  void grow() { rehash(slots_.empty() ? 4 : 2 * slots_.size()); }

  void rehash(size_t capacity) {
    std::vector<uint32_t> old(capacity, kEmpty);
    old.swap(slots_);
    for (uint32_t number : old) {
      if (number != kEmpty) slots_[find_slot(number)] = number;
    }
  }

  std::vector<uint32_t> slots_;
  uint32_t size_ = 0;
};

}  // namespace quorix

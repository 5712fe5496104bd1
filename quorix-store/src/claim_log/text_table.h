// TextTable: text key -> 64-bit value in one open-addressed array of
// (hash, value) slots, linear probing, power-of-two capacity, at most half
// full. The key text is not stored: the caller keeps it where the value
// leads (a claim's id in the claim list, an interned entity id) and passes
// `key_of(value)` to each lookup, so a table of a million claim ids costs
// 16 bytes a key and no allocation per key.
//
// Values are never removed; assign replaces the value of a known key. The
// table holds no reference to the caller, so it can be moved with it.
// Iteration order follows the slots and is unspecified.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace quorix {

class TextTable {
 public:
  // The value stored under the key, or nullptr.
  template <typename KeyOf>
  const uint64_t* find(std::string_view key, const KeyOf& key_of) const {
    if (slots_.empty()) return nullptr;
    const Slot& slot = slots_[slot_of(key, hash_of(key), key_of)];
    return slot.hash == kEmpty ? nullptr : &slot.value;
  }

  // The value under the key; `value` is stored first when the key is new.
  // second: whether it was new.
  template <typename KeyOf>
  std::pair<uint64_t, bool> find_or_insert(std::string_view key, uint64_t value,
                                           const KeyOf& key_of) {
    reserve(size_ + 1);
    const uint64_t hash = hash_of(key);
    Slot& slot = slots_[slot_of(key, hash, key_of)];
    if (slot.hash != kEmpty) return {slot.value, false};
    slot = {hash, value};
    ++size_;
    return {value, true};
  }

  // Stores `value` under the key, replacing a value already there.
  template <typename KeyOf>
  void assign(std::string_view key, uint64_t value, const KeyOf& key_of) {
    reserve(size_ + 1);
    const uint64_t hash = hash_of(key);
    Slot& slot = slots_[slot_of(key, hash, key_of)];
    if (slot.hash == kEmpty) ++size_;
    slot = {hash, value};
  }

  // Room for `count` keys without growing; never shrinks.
  void reserve(size_t count) {
    if (2 * count <= slots_.size()) return;
    size_t capacity = slots_.empty() ? 16 : slots_.size();
    while (capacity < 2 * count) capacity *= 2;
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.hash == kEmpty) continue;
      size_t at = slot.hash & mask;
      while (slots_[at].hash != kEmpty) at = (at + 1) & mask;
      slots_[at] = slot;
    }
  }

  size_t size() const { return size_; }
  // Room already held, in keys.
  size_t capacity() const { return slots_.size() / 2; }

  template <typename Visit>
  void for_each_value(Visit&& visit) const {
    for (const Slot& slot : slots_) {
      if (slot.hash != kEmpty) visit(slot.value);
    }
  }

 private:
  static constexpr uint64_t kEmpty = 0;
  struct Slot {
    uint64_t hash = kEmpty;
    uint64_t value = 0;
  };

  // Never kEmpty, so a stored hash also marks its slot as taken; the top
  // bit is set rather than the low ones, which pick the slot.
  static uint64_t hash_of(std::string_view key) {
    return std::hash<std::string_view>{}(key) | (uint64_t{1} << 63);
  }

  // The slot holding the key, else the empty slot where it would go.
  template <typename KeyOf>
  size_t slot_of(std::string_view key, uint64_t hash, const KeyOf& key_of) const {
    const size_t mask = slots_.size() - 1;
    size_t at = hash & mask;
    while (slots_[at].hash != kEmpty &&
           (slots_[at].hash != hash || key_of(slots_[at].value) != key)) {
      at = (at + 1) & mask;
    }
    return at;
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
};

}  // namespace quorix

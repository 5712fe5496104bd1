// CorroborationCounts: content id -> corroboration count for the in-memory
// back end. Every stored claim touches one entry, so the entries live in
// flat arrays behind a TextTable rather than one hash node each: a new id
// costs its text (inline up to 15 bytes) and no allocation of its own.
//
// Entries are created on first use and never removed. Lookups compare ids
// byte for byte. Iteration order is not offered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "claim_log/text_table.h"

namespace quorix {

class CorroborationCounts {
 public:
  // The count under the id, created at 0 on first use.
  uint32_t& operator[](std::string_view content_id);
  // The count under the id, or nullptr when it has none.
  const uint32_t* find(std::string_view content_id) const;
  uint32_t* find(std::string_view content_id);
  // As a map's at: the count, std::out_of_range when the id has none.
  uint32_t at(std::string_view content_id) const;
  bool contains(std::string_view content_id) const { return find(content_id) != nullptr; }

  size_t size() const { return ids_.size(); }
  // Room for `count` ids without growing (container_growth.h).
  size_t capacity() const { return table_.capacity(); }
  void reserve(size_t count);

 private:
  auto id_key() const {
    return [this](uint64_t entry) -> std::string_view { return ids_[entry]; };
  }

  TextTable table_;  // id -> entry, keyed by ids_[entry]
  std::vector<std::string> ids_;
  std::vector<uint32_t> counts_;
};

}  // namespace quorix

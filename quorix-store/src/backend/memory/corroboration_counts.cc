/*
 * Maps content ids to counts through three parallel structures: the table gives an id's entry
 * number, which indexes both ids_ and counts_. Entries are only appended, so entry numbers stay
 * valid.
 */
#include "backend/memory/corroboration_counts.h"

#include <stdexcept>

namespace quorix {

uint32_t& CorroborationCounts::operator[](std::string_view content_id) {
  // A new id takes entry number ids_.size(). The two appends below keep ids_ and counts_ as long
  // as the table's entries.
  const auto [entry, added] = table_.find_or_insert(content_id, ids_.size(), id_key());
  if (added) {
    ids_.emplace_back(content_id);
    counts_.push_back(0);
  }
  return counts_[entry];
}

const uint32_t* CorroborationCounts::find(std::string_view content_id) const {
  const uint64_t* entry = table_.find(content_id, id_key());
  return entry == nullptr ? nullptr : &counts_[*entry];
}

uint32_t* CorroborationCounts::find(std::string_view content_id) {
  const uint64_t* entry = table_.find(content_id, id_key());
  return entry == nullptr ? nullptr : &counts_[*entry];
}

uint32_t CorroborationCounts::at(std::string_view content_id) const {
  const uint32_t* count = find(content_id);
  if (count == nullptr) throw std::out_of_range("no corroboration count for this content id");
  return *count;
}

void CorroborationCounts::reserve(size_t count) {
  table_.reserve(count);
  ids_.reserve(count);
  counts_.reserve(count);
}

}  // namespace quorix

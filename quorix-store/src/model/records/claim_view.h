// A claim read in place from its record encoding: texts are views into the
// record bytes, and lists and maps are their encoded runs, read on demand.
// A query filters on a view and copies only what it keeps, and the Python
// binding builds its dicts from a view without an intermediate Claim.
//
// view_claim accepts exactly the records that decode_claim accepts as the
// current layout with payload data that is canonical text already (every
// record this store writes); it validates everything decode_claim
// validates, so a view's texts are valid UTF-8. Anything else (an older
// layout, payload text to re-print, damage) is none: read it with
// decode_stored_claim. to_claim gives the Claim that decode_claim gives.
//
// The views hold no bytes: they are valid while the record bytes are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "model/records/claim.h"
#include "model/records/record_codec.h"

namespace quorix {

// The text at `p` (a u64 length, then the bytes); moves `p` past it. Only
// for runs that RecordReader has validated.
inline std::string_view next_encoded_text(const char*& p) {
  const uint64_t length = load_little_endian<uint64_t>(p);
  const std::string_view text(p + 8, static_cast<size_t>(length));
  p += 8 + length;
  return text;
}

// A run of encoded texts read as entries of TextsPerEntry texts each: one
// (a list: string_views in stored order) or two (a map: (key, value) pairs
// in stored order; a key stored twice comes twice, and the later value is
// the one that counts).
template <int TextsPerEntry>
class EncodedTexts {
  static_assert(TextsPerEntry == 1 || TextsPerEntry == 2);

 public:
  using Entry = std::conditional_t<TextsPerEntry == 1, std::string_view,
                                   std::pair<std::string_view, std::string_view>>;

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = value_type;
    explicit iterator(const char* p = nullptr) : p_(p) {}
    value_type operator*() const {
      const char* p = p_;
      if constexpr (TextsPerEntry == 1) {
        return next_encoded_text(p);
      } else {
        std::string_view key = next_encoded_text(p);
        return {key, next_encoded_text(p)};
      }
    }
    iterator& operator++() {
      for (int i = 0; i < TextsPerEntry; ++i) next_encoded_text(p_);
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator&) const = default;

   private:
    const char* p_;
  };

  EncodedTexts() = default;
  EncodedTexts(uint64_t count, std::string_view run) : count_(count), run_(run) {}
  // Entries as stored, a repeated map key counted each time.
  size_t size() const { return static_cast<size_t>(count_); }
  iterator begin() const { return iterator(run_.data()); }
  iterator end() const { return iterator(run_.data() + run_.size()); }
  std::string_view run() const { return run_; }

 private:
  uint64_t count_ = 0;
  std::string_view run_;
};

using EncodedTextList = EncodedTexts<1>;
using EncodedTextMap = EncodedTexts<2>;

struct EntityRefView {
  std::string_view id;
  std::string_view entity_type;
  std::string_view display_name;
  EncodedTextMap external_ids;
};

struct PredicateRefView {
  std::string_view id;
  std::string_view predicate_type;
};

struct ProvenanceView {
  std::string_view source_type;
  std::string_view source_id;
  std::optional<std::string_view> method;
  EncodedTextList chain;
  std::optional<std::string_view> model_version;
  std::optional<std::string_view> organization;
  std::optional<std::string_view> project;
  std::optional<std::string_view> agent_id;
  std::optional<std::string_view> source_version;
  EncodedTextMap labels;
};

struct ClaimPayloadView {
  std::string_view schema_ref;
  std::string_view data_json;  // canonical text
};

struct ClaimView {
  std::string_view claim_id;
  std::string_view content_id;
  EntityRefView subject;
  PredicateRefView predicate;
  EntityRefView object;
  double confidence = 0.0;
  ProvenanceView provenance;
  std::optional<std::string_view> embedding;  // the little-endian f64 values
  std::optional<ClaimPayloadView> payload;
  int64_t timestamp = 0;
  ClaimStatus status = ClaimStatus::Active;
  std::string_view namespace_;
  int64_t expires_at = 0;
  // The record bytes the view was read from, without what follows them.
  std::string_view record;

  Claim to_claim() const;
  // The same view over a copy of `record` that starts at `copy`.
  ClaimView moved_to(const char* copy) const;
};

std::optional<ClaimView> view_claim(std::string_view record);

}  // namespace quorix

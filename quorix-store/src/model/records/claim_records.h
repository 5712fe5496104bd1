// The answer of a claim query as record encodings rather than Claims: the
// kept claims' record bytes, copied into blocks that never move, with the
// view of each as the query read it and the status the query shows for it.
// A query fills it from ClaimViews without building a Claim, and the Python
// binding reads its dicts straight from the views.
//
// Every record held is in the current layout with canonical payload text.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "model/records/claim.h"
#include "model/records/claim_view.h"

namespace quorix {

class ClaimRecords {
 public:
  // Copies the view's record bytes; the view's status is the one shown.
  void append(const ClaimView& claim);

  // Room for `claims` more claims' views (their bytes are kept in blocks).
  void reserve(size_t claims) { rows_.reserve(rows_.size() + claims); }
  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  // The i-th claim with its shown status, valid while these records are.
  const ClaimView& operator[](size_t i) const { return rows_[i]; }
  std::vector<Claim> to_claims() const;

  // Puts the claims in ascending order of `positions`, where positions[i]
  // is the place of the i-th appended claim (as when claims were read in
  // another order than the one to answer in).
  void order_by(std::span<const size_t> positions);

 private:
  // A copy of `bytes` that stays where it is for the life of the records.
  const char* keep(std::string_view bytes);

  // Blocks double from a small first one, so that a short answer takes
  // little memory and a long one few allocations.
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t next_block_bytes_ = size_t{4} << 10;
  size_t block_free_ = 0;
  char* block_next_ = nullptr;
  std::vector<ClaimView> rows_;
};

}  // namespace quorix

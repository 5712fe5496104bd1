/*
 * Keeps a query's claim records. Each appended view's bytes are copied into blocks that are never
 * moved or freed while the records live, and the view is rebased onto that copy, so earlier rows
 * stay valid as more are added.
 */
#include "model/records/claim_records.h"

#include <algorithm>
#include <cstring>
#include <numeric>


namespace quorix {
namespace {

constexpr size_t kLargestBlockBytes = size_t{1} << 20;

}  // namespace

const char* ClaimRecords::keep(std::string_view bytes) {
  // A record that does not fit starts a new block and leaves the old block's tail unused. Block
  // sizes go 4 KiB, 8 KiB and so on up to 1 MiB; a larger record gets a block of exactly its own
  // size.
  if (bytes.size() > block_free_) {
    const size_t size = std::max(next_block_bytes_, bytes.size());
    next_block_bytes_ = std::min(2 * next_block_bytes_, kLargestBlockBytes);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    block_next_ = blocks_.back().get();
    block_free_ = size;
  }
  char* copy = block_next_;
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  block_next_ += bytes.size();
  block_free_ -= bytes.size();
  return copy;
}

void ClaimRecords::append(const ClaimView& claim) {
  rows_.push_back(claim.moved_to(keep(claim.record)));
}

std::vector<Claim> ClaimRecords::to_claims() const {
  std::vector<Claim> claims;
  claims.reserve(rows_.size());
  for (const ClaimView& claim : rows_) claims.push_back(claim.to_claim());
  return claims;
}

// For positions {2, 0, 1} the indices sort to {1, 2, 0}, so the row appended second comes first.
// positions needs an entry for every row.
void ClaimRecords::order_by(std::span<const size_t> positions) {
  std::vector<size_t> order(rows_.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return positions[a] < positions[b]; });
  std::vector<ClaimView> sorted;
  sorted.reserve(rows_.size());
  for (size_t i : order) sorted.push_back(rows_[i]);
  rows_ = std::move(sorted);
}

}  // namespace quorix

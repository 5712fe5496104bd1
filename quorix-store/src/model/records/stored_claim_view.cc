/*
 * Reads a stored value as a ClaimView that points either into the value itself, for plain and
 * untagged records, or into the reader's buffer, which holds a decompressed frame or a re-encoded
 * decode. Whenever the direct attempt gives nothing, read falls back to decode_stored_claim on the
 * whole value.
 */
#include "model/records/stored_claim_view.h"

#include <memory>

#include <zstd.h>

#include "model/records/claim_codec.h"
#include "model/records/stored_claim.h"

namespace quorix {
namespace {

struct FreeDCtx {
  void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};

// Null only when the context could not be allocated.
ZSTD_DCtx* thread_dctx() {
  thread_local std::unique_ptr<ZSTD_DCtx, FreeDCtx> ctx(ZSTD_createDCtx());
  return ctx.get();
}

}  // namespace

std::optional<ClaimView> StoredClaimReader::read(std::string_view value) {
  if (value.empty()) return std::nullopt;
  const auto tag = static_cast<uint8_t>(value.front());
  std::optional<ClaimView> claim;
  if (tag == kClaimTagZstd) {
    claim = decompress_and_view(value.substr(1));
  } else {
    claim = view_claim(tag == kClaimTagPlain ? value.substr(1) : value);
  }
  return claim ? claim : decode_and_view(value);
}

std::optional<ClaimView> StoredClaimReader::decompress_and_view(std::string_view frames) {
  ZSTD_DCtx* ctx = thread_dctx();
  const unsigned long long declared = ZSTD_getFrameContentSize(frames.data(), frames.size());
  // With several frames, declared is only the first frame's size, so the one-call decode below
  // runs out of room and yields nullopt, which sends read to the fallback.
  if (!ctx || declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR ||
      declared > kMaxDecompressedClaimBytes) {
    return std::nullopt;
  }
  // The buffer only grows, so that it is not cleared for every claim.
  const auto size = static_cast<size_t>(declared);
  if (buffer_.size() < size) buffer_.resize(size);
  const size_t produced =
      ZSTD_decompressDCtx(ctx, buffer_.data(), size, frames.data(), frames.size());
  if (ZSTD_isError(produced) || produced != size) return std::nullopt;
  return view_claim(std::string_view(buffer_.data(), size));
}

std::optional<ClaimView> StoredClaimReader::decode_and_view(std::string_view value) {
  auto claim = decode_stored_claim(value);
  if (!claim) return std::nullopt;
  // Replaces the buffer, so any view from an earlier read is no longer valid after this.
  buffer_ = encode_claim(*claim);
  return view_claim(buffer_);
}

}  // namespace quorix

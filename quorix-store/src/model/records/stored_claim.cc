#include "model/records/stored_claim.h"

#include <algorithm>
#include <memory>
#include <utility>

// For ZSTD_c_literalCompressionMode, one of the library's advanced parameters.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include "model/records/claim_codec.h"

namespace quorix {
namespace {

struct FreeDCtx {
  void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};
struct FreeCCtx {
  void operator()(ZSTD_CCtx* ctx) const { ZSTD_freeCCtx(ctx); }
};

// Null only when the context could not be allocated.
ZSTD_DCtx* thread_dctx() {
  thread_local std::unique_ptr<ZSTD_DCtx, FreeDCtx> ctx(ZSTD_createDCtx());
  return ctx.get();
}

// Literals are stored raw, not Huffman-coded. A claim record is a few
// hundred bytes of mostly distinct text, so coding its literals saves a few
// percent of space at a large share of the compression time (and of the
// decompression time of every read). The frame stays one standard frame at
// kClaimZstdLevel that any decoder reads; values written with coded
// literals decode as before.
ZSTD_CCtx* thread_cctx() {
  thread_local std::unique_ptr<ZSTD_CCtx, FreeCCtx> ctx = [] {
    std::unique_ptr<ZSTD_CCtx, FreeCCtx> made(ZSTD_createCCtx());
    if (made) {
      ZSTD_CCtx_setParameter(made.get(), ZSTD_c_compressionLevel, kClaimZstdLevel);
      ZSTD_CCtx_setParameter(made.get(), ZSTD_c_literalCompressionMode, ZSTD_ps_disable);
    }
    return made;
  }();
  return ctx.get();
}

std::string cap_exceeded(size_t max_output) {
  return "decompressed claim exceeds " + std::to_string(max_output) + " bytes";
}

// The common case in one call: the first frame declares its size, within
// the cap, and all of `input` decodes to exactly that many bytes. Anything
// else (no declared size, more frames, damage) answers false so that the
// streaming decoder below gives the answer and its messages.
bool decode_whole(ZSTD_DCtx* ctx, std::string_view input, unsigned long long declared,
                  size_t max_output, std::string& out) {
  if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR ||
      declared > max_output) {
    return false;
  }
  out.resize(static_cast<size_t>(declared));
  const size_t produced =
      ZSTD_decompressDCtx(ctx, out.data(), out.size(), input.data(), input.size());
  return !ZSTD_isError(produced) && produced == out.size();
}

// Decodes every frame of `input` into `out`, stopping with a message when the
// input ends inside a frame, the data is not Zstandard, or the output would
// pass `max_output` bytes. The first frame's declared size, when it has one,
// sizes the buffer (a declared size past the cap fails at once); otherwise
// the buffer starts small and doubles. It may hold one byte past the cap so
// that a value of exactly `max_output` bytes can finish its frame.
Expected<void, std::string> decompress_frames(std::string_view input, size_t max_output,
                                              std::string& out) {
  ZSTD_DCtx* ctx = thread_dctx();
  if (!ctx) return unexpected(std::string(ZSTD_getErrorString(ZSTD_error_memory_allocation)));
  ZSTD_DCtx_reset(ctx, ZSTD_reset_session_only);
  if (input.empty()) return unexpected(std::string("incomplete frame"));

  const unsigned long long declared = ZSTD_getFrameContentSize(input.data(), input.size());
  if (decode_whole(ctx, input, declared, max_output, out)) return {};

  ZSTD_DCtx_reset(ctx, ZSTD_reset_session_only);
  const size_t limit = max_output + 1;
  size_t capacity = std::max<size_t>(input.size() * 4, 1024);
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR) {
    if (declared > max_output) return unexpected(cap_exceeded(max_output));
    capacity = static_cast<size_t>(declared);
  }
  out.resize(std::clamp<size_t>(capacity, 1, limit));

  ZSTD_inBuffer in{input.data(), input.size(), 0};
  size_t produced = 0;
  for (;;) {
    if (produced == out.size()) {
      if (out.size() == limit) return unexpected(cap_exceeded(max_output));
      out.resize(std::min(out.size() * 2, limit));
    }
    ZSTD_outBuffer sink{out.data(), out.size(), produced};
    const size_t pending = ZSTD_decompressStream(ctx, &sink, &in);
    if (ZSTD_isError(pending)) return unexpected(std::string(ZSTD_getErrorName(pending)));
    produced = sink.pos;
    if (produced > max_output) return unexpected(cap_exceeded(max_output));
    const bool input_done = in.pos == in.size;
    if (input_done && pending == 0) break;
    // With room left in the output and nothing left to read, the decoder
    // made all the progress it can: the last frame is cut short.
    if (input_done && produced < out.size()) return unexpected(std::string("incomplete frame"));
  }
  out.resize(produced);
  return {};
}

StoreResult<Claim> decode_any_layout(std::string_view record) {
  if (auto claim = decode_claim(record)) return std::move(*claim);
  if (auto claim = decode_legacy_prov_claim(record)) return claim_from_legacy(std::move(*claim));
  auto legacy = decode_legacy_claim(record);
  if (!legacy) {
    return unexpected(io_error_with_context("deserialize claim (legacy fallback)", legacy.error().text));
  }
  return claim_from_legacy(std::move(*legacy));
}

}  // namespace

StoreResult<Claim> decode_stored_claim_capped(std::string_view value, size_t max_decompressed) {
  if (value.empty()) return unexpected(io_error_with_context("decompress", "empty claim data"));
  const auto tag = static_cast<uint8_t>(value.front());
  if (tag == kClaimTagPlain) return decode_any_layout(value.substr(1));
  if (tag != kClaimTagZstd) return decode_any_layout(value);
  std::string record;
  auto done = decompress_frames(value.substr(1), max_decompressed, record);
  if (!done) return unexpected(io_error_with_context("zstd decompress", done.error()));
  return decode_any_layout(record);
}

StoreResult<Claim> decode_stored_claim(std::string_view value) {
  return decode_stored_claim_capped(value, kMaxDecompressedClaimBytes);
}

StoreResult<std::string> encode_stored_claim(const Claim& claim) {
  ZSTD_CCtx* ctx = thread_cctx();
  if (!ctx) {
    return unexpected(io_error_with_context(
        "zstd compress", ZSTD_getErrorString(ZSTD_error_memory_allocation)));
  }
  ZSTD_CCtx_reset(ctx, ZSTD_reset_session_only);
  const std::string record = encode_claim(claim);
  std::string value(1 + ZSTD_compressBound(record.size()), '\0');
  value[0] = static_cast<char>(kClaimTagZstd);
  const size_t written =
      ZSTD_compress2(ctx, value.data() + 1, value.size() - 1, record.data(), record.size());
  if (ZSTD_isError(written)) {
    return unexpected(io_error_with_context("zstd compress", ZSTD_getErrorName(written)));
  }
  value.resize(1 + written);
  return value;
}

}  // namespace quorix

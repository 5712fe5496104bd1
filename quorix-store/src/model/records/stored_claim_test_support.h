// Shared by the stored-claim tests: hand-made record bytes and Zstandard
// frames, to build stored values in layouts and framings the writer no
// longer produces.
#pragma once

#include <zstd.h>

#include <string>
#include <string_view>

#include "model/records/record_codec.h"

namespace quorix::testing_support {

// Runs a field writer over both sinks, the way records are encoded.
template <typename WriteFields>
std::string build_record(WriteFields write) {
  SizeSink sizer;
  write(sizer);
  std::string out(sizer.size(), '\0');
  BufferSink sink(out.data());
  write(sink);
  return out;
}

// One standard frame of `data`, with or without its content size declared.
inline std::string zstd_frame(std::string_view data, bool declare_size) {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_contentSizeFlag, declare_size ? 1 : 0);
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const size_t written = ZSTD_compress2(ctx, out.data(), out.size(), data.data(), data.size());
  ZSTD_freeCCtx(ctx);
  out.resize(written);
  return out;
}

}  // namespace quorix::testing_support

// The stored claim value: how a claim sits in the claims database.
//
// A value starts with a tag byte: kClaimTagPlain (the claim's record encoding
// follows as it is) or kClaimTagZstd (Zstandard frames follow that
// decompress to the record encoding). Values written before the tag existed
// have none, so any other first byte means the whole value is the encoding.
// The record bytes are read as the current claim layout, else as
// LegacyProvClaim, else as LegacyClaim; the first that decodes wins.
//
// Every failure is a ProvenanceError whose detail names the step:
// "decompress: empty claim data", "zstd decompress: <decoder message>" or
// "deserialize claim (legacy fallback): <LegacyClaim decode error>".
// A value that decompresses past kMaxDecompressedClaimBytes fails as a
// decompression error rather than exhausting memory.
//
// Both functions reuse one Zstandard context per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/base/store_error.h"
#include "model/records/claim.h"

namespace quorix {

inline constexpr uint8_t kClaimTagPlain = 0x00;
inline constexpr uint8_t kClaimTagZstd = 0x01;
inline constexpr int kClaimZstdLevel = 3;
inline constexpr size_t kMaxDecompressedClaimBytes = size_t{256} << 20;

StoreResult<Claim> decode_stored_claim(std::string_view value);

// decode_stored_claim with another decompression cap, so that tests reach
// the cap with small values.
StoreResult<Claim> decode_stored_claim_capped(std::string_view value, size_t max_decompressed);

// kClaimTagZstd, then the claim's record encoding compressed at
// kClaimZstdLevel into one frame whose literals are stored raw (see
// stored_claim.cc for why).
StoreResult<std::string> encode_stored_claim(const Claim& claim);

}  // namespace quorix

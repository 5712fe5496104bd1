// Sizes and limits of the LMDB back end. The claim compression level is
// kClaimZstdLevel in model/stored_claim.h, next to the codec that uses it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorix {

// Stamp written into meta_blobs "schema_version" by a normal open.
inline constexpr uint32_t kSchemaVersion = 4;
// What schema_version() answers when no usable stamp can be read.
inline constexpr uint32_t kUnstampedSchemaVersion = 2;

inline constexpr uint64_t kGiB = uint64_t{1} << 30;
// Lower bounds of the map size: a normal open, and a read-only open (also
// used for a merge source).
inline constexpr uint64_t kOpenMapFloor = 10 * kGiB;
inline constexpr uint64_t kReadMapFloor = 1 * kGiB;

inline constexpr unsigned kMaxReaders = 512;
inline constexpr unsigned kMaxDbs = 32;

// Joins the text parts of composite keys.
inline constexpr char kKeySeparator = '\x1F';
// Key-part limits; all stay below LMDB's 511-byte key limit with room for
// the other parts of a composite key.
inline constexpr size_t kMaxKeyBytes = 490;
inline constexpr size_t kMaxSrcObjectBytes = 470;
inline constexpr size_t kMaxPairKeyBytes = 500;

// Claims per write transaction or read pass in batch inserts, merge,
// rebuilds and backfills; and the smaller batch of entity copies in a merge
// and of sequence numbers per purge transaction.
inline constexpr uint64_t kClaimChunk = 100'000;
inline constexpr uint64_t kSmallChunk = 10'000;

}  // namespace quorix

// Claim existence, the single and batch inserts. The writing itself is the
// chunk writer's (lmdb_claim_chunk.h); the batch adds deduplication,
// chunking and the standard-error report.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/writes/lmdb_claim_chunk.h"

namespace quorix {
namespace {

void print_error_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Keeps the first claim of each claim_id, in order: in each run of one id
// in key order, all but the first claim go.
void drop_repeated_ids(std::vector<Claim>& claims) {
  const std::vector<ClaimIdAt> ids = claim_ids_in_key_order(claims);
  std::vector<uint8_t> keep(claims.size(), 1);
  for (size_t k = 1; k < ids.size(); ++k) {
    if (ids[k].id == ids[k - 1].id) keep[ids[k].claim] = 0;
  }
  size_t kept = 0;
  for (size_t i = 0; i < claims.size(); ++i) {
    if (!keep[i]) continue;
    if (kept != i) claims[kept] = std::move(claims[i]);
    ++kept;
  }
  claims.resize(kept);
}

}  // namespace

bool LmdbBackend::claim_exists(const std::string& claim_id) const {
  auto txn = require_env().begin_read();
  if (!txn) return false;
  std::string_view seq;
  return txn->get(dbs.claim_id_idx, claim_id, seq) == 0 && seq.size() >= 8;
}

bool LmdbBackend::insert_claim(Claim claim) {
  ClaimChunkWriter writer(*this, AliasHook::Run);
  return writer.write({&claim, 1}).written == 1;
}

uint64_t LmdbBackend::insert_claims_batch(std::vector<Claim> claims) {
  drop_repeated_ids(claims);
  ClaimChunkWriter writer(*this, AliasHook::Run);
  const std::span<const Claim> all(claims);
  uint64_t total = 0;
  for (size_t start = 0; start < all.size(); start += tuning.claim_chunk) {
    const auto chunk = all.subspan(start, std::min<size_t>(tuning.claim_chunk, all.size() - start));
    const ChunkResult result = writer.write(chunk);
    for (const ClaimFailure& failure : result.failures) {
      print_error_line("[quorix-store] write_claim failed: " + failure.error.message() + "\n");
    }
    switch (result.stop) {
      case ChunkResult::Stop::None:
        total += result.written;
        continue;
      case ChunkResult::Stop::Begin:
        print_error_line("[quorix-store] write_txn failed: " + result.stop_reason +
                         " (map_full? check map_size)\n");
        return total;
      case ChunkResult::Stop::SeqExhausted:
        // No LMDB failure: a bigger map would not help, so no hint.
        print_error_line("[quorix-store] write_txn failed: " + result.stop_reason + "\n");
        return total;
      case ChunkResult::Stop::Commit:
        print_error_line("[quorix-store] commit failed: " + result.stop_reason +
                         " (map_full? check map_size)\n");
        return total;
    }
  }
  return total;
}

}  // namespace quorix

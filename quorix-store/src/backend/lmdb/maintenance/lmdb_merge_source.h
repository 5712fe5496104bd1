// The store directory a merge copies from, read through its own LMDB
// environment for the length of one merge.
//
// - open() needs the directory and its "data.mdb"; it joins the process's
//   environment registry with the read-only map size, LMDB's default reader
//   count, kMaxDbs and flags 0, and creates any missing database of the
//   source (its only write there). A directory this process holds open as a
//   store is refused by the registry: a store sets its reader count. A data
//   file cut short is refused as an open refuses it ("check data file").
// - Each read begins and ends its own read transaction. Entities and claims
//   that do not decode are passed over without a message; an entry that
//   cannot be read, or a key of the wrong form, ends the read with an error
//   naming the step ("read source entity", "read source claim", ...).
// - Nothing of meta_blobs is read.
// - close_and_wait() marks the environment closing and returns once it has
//   closed. Dropping a MergeSource instead lets go without waiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "backend/lmdb/env/lmdb_env.h"
#include "backend/lmdb/layout/lmdb_databases.h"
#include "model/base/store_error.h"
#include "model/records/bulk_entity.h"
#include "model/records/claim.h"
#include "model/records/claim_status.h"

namespace quorix {

// Decoded claims in source key order, and where the next pass starts; none
// when the source holds no key after the last one read.
struct SourceClaimPass {
  std::vector<Claim> claims;
  std::optional<uint64_t> resume_at;
};

using SourceStatus = std::pair<std::string, ClaimStatus>;

class MergeSource {
 public:
  using EntityBatchSink = std::function<StoreResult<void>(std::span<const BulkEntity>)>;

  // Error detail "merge_from: source database not found: <source_path>"
  // when the path or its "data.mdb" (links followed) is missing, by path or
  // in the directory held for the open; nothing is created then.
  // `found_hook`, a test seam, runs once both are found by path, before the
  // directory is held.
  static StoreResult<MergeSource> open(const std::string& source_path,
                                       const std::function<void()>& found_hook = {});

  // Hands every decodable entity to `sink` in batches of `batch_size` (the
  // last one shorter, none when empty), in key order, within one read
  // transaction; a sink error ends the walk and is returned unchanged.
  // The source's created_at is not carried over.
  StoreResult<void> for_each_entity_batch(size_t batch_size, const EntityBatchSink& sink) const;

  // Up to `max_claims` decodable claims from key `start` upwards.
  StoreResult<SourceClaimPass> read_claim_pass(uint64_t start, size_t max_claims) const;

  // The status of each override whose claim id `keep` accepts, in key order.
  // An empty value is passed over; a byte past the last status reads as
  // active.
  StoreResult<std::vector<SourceStatus>> read_statuses(
      const std::function<bool(const std::string&)>& keep) const;

  void close_and_wait();

 private:
  MergeSource(lmdb::EnvHandle env, LmdbDatabases dbs) : env_(std::move(env)), dbs_(dbs) {}

  lmdb::EnvHandle env_;
  LmdbDatabases dbs_;
};

}  // namespace quorix

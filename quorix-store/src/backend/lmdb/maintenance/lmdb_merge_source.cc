/*
 * Opens another store's directory without writing to it and reads its entities, claims and status
 * overrides for merge_from. open checks the path, sizes the map from the data file, checks the
 * file's length, then opens the databases. Each reader opens its own read transaction. Claims come
 * in passes ordered by sequence number, and resume_at tells the caller where the next pass starts.
 * close_and_wait releases the environment.
 */
#include "backend/lmdb/maintenance/lmdb_merge_source.h"

#include <filesystem>
#include <limits>
#include <system_error>

#include "backend/lmdb/env/lmdb_cursor.h"
#include "backend/lmdb/env/lmdb_error.h"
#include "backend/lmdb/env/lmdb_file_check.h"
#include "backend/lmdb/layout/lmdb_constants.h"
#include "backend/lmdb/layout/lmdb_seq.h"
#include "backend/lmdb/meta/lmdb_map_size.h"
#include "model/records/entity.h"
#include "model/records/record_codec.h"
#include "model/records/stored_claim.h"

namespace quorix {
namespace {

// A path whose status cannot be read counts as missing; links are followed.
bool path_exists(const std::filesystem::path& path) {
  std::error_code unreadable_means_missing;
  return std::filesystem::exists(path, unreadable_means_missing);
}

// Both ways of finding no store give this same error: the path check and the open's refusal.
StoreError source_not_found(const std::string& source_path) {
  return StoreError{StoreErrorKind::ProvenanceError,
                    "merge_from: source database not found: " + source_path};
}

// The key as text, or the error of `context` when it is not UTF-8.
std::optional<StoreError> non_text_key(std::string_view context, std::string_view key) {
  if (auto bad = utf8_error(key)) return decoding_error_with_context(context, *bad);
  return std::nullopt;
}

}  // namespace

StoreResult<MergeSource> MergeSource::open(const std::string& source_path,
                                           const std::function<void()>& found_hook) {
  const std::filesystem::path path(source_path);
  // By path first: a regular file, or a "data.mdb" that is a dangling link,
  // is no store; opened, LMDB would create a data file at the link's target.
  if (!path_exists(path) || !path_exists(path / "data.mdb")) {
    return unexpected(source_not_found(source_path));
  }
  if (found_hook) found_hook();
  // The map size comes from the data file's current size. flags 0 means the default open flags.
  const lmdb::EnvOptions options{
      .map_size = read_only_map_size(data_file_size(path)),
      .max_readers = std::nullopt,
      .max_dbs = kMaxDbs,
      .flags = 0,
  };
  // "data.mdb" is looked for again in the directory the open holds: the
  // check by path may have seen another directory.
  auto env = lmdb::open_environment(path, options, lmdb::IfNoDataFile::Refuse);
  // The refusal is matched by its text. A data file that is gone by open time is reported as not
  // found, not as an I/O failure.
  if (!env && env.error() == lmdb::kNoDataFileText) {
    return unexpected(source_not_found(source_path));
  }
  if (!env) return unexpected(io_error_with_context("open source LMDB", env.error()));
  // Before the first transaction maps a page: a source file cut short would
  // kill the process at the first read past its end.
  if (auto whole = check_data_file_length((*env)->directory().descriptor()); !whole) {
    return unexpected(std::move(whole).error());
  }
  auto dbs = LmdbDatabases::open(**env);
  if (!dbs) return unexpected(std::move(dbs).error());
  return MergeSource(std::move(*env), *dbs);
}

StoreResult<void> MergeSource::for_each_entity_batch(size_t batch_size,
                                                     const EntityBatchSink& sink) const {
  auto txn = env_->begin_read();
  if (!txn) return unexpected(lmdb_error_with_context("begin_read source", txn.error()));
  auto cursor = lmdb::Cursor::open(*txn, dbs_.entities);
  if (!cursor) return unexpected(lmdb_error_with_context("iter source entities", cursor.error()));
  // For example, batch_size 3 and seven decodable entities give the sink 3, then 3, and the last
  // one goes to the sink after the loop.
  std::vector<BulkEntity> batch;
  batch.reserve(batch_size);
  lmdb::Entry entry;
  for (int rc = cursor->first(entry); rc != MDB_NOTFOUND; rc = cursor->next(entry)) {
    if (rc != 0) return unexpected(lmdb_error_with_context("read source entity", rc));
    // A key that is not UTF-8 ends the whole scan, while a value that does not decode only skips
    // that entity.
    if (auto bad = non_text_key("read source entity", entry.key)) return unexpected(*bad);
    auto entity = decode_entity_data(entry.value);
    if (!entity) continue;
    batch.push_back(BulkEntity{
        .entity_id = std::move(entity->id),
        .entity_type = std::move(entity->entity_type),
        .display_name = std::move(entity->display_name),
        .external_ids = std::move(entity->external_ids),
    });
    if (batch.size() < batch_size) continue;
    // A failing sink stops the scan. Batches it already took stay written wherever the sink put
    // them.
    if (auto taken = sink(batch); !taken) return taken;
    batch.clear();
  }
  if (!batch.empty()) return sink(batch);
  return {};
}

StoreResult<SourceClaimPass> MergeSource::read_claim_pass(uint64_t start,
                                                          size_t max_claims) const {
  auto txn = env_->begin_read();
  if (!txn) return unexpected(lmdb_error_with_context("begin_read source", txn.error()));
  auto cursor = lmdb::Cursor::open(*txn, dbs_.claims);
  if (!cursor) return unexpected(lmdb_error_with_context("range source claims", cursor.error()));
  // resume_at starts at start, so with max_claims 0 the loop never runs and the next pass begins
  // at the same place.
  SourceClaimPass pass{.claims = {}, .resume_at = start};
  lmdb::Entry entry;
  const SeqBytes start_key(start);
  // The limit counts decoded claims, not entries. Undecodable entries are passed over, so one pass
  // may read more than max_claims entries.
  for (int rc = cursor->set_range(start_key, entry); pass.claims.size() < max_claims;
       rc = cursor->next(entry)) {
    if (rc == MDB_NOTFOUND) {
      pass.resume_at.reset();
      break;
    }
    if (rc != 0) return unexpected(lmdb_error_with_context("read source claim", rc));
    // The whole key must be a sequence number here, unlike the rebuild, which reads only the key's
    // first 8 bytes.
    const auto seq = decode_seq(entry.key);
    if (!seq) {
      return unexpected(decoding_error_with_context(
          "read source claim",
          "a sequence number key has 8 bytes, found " + std::to_string(entry.key.size())));
    }
    // The largest key has no successor to resume at: wrapping to 0 would
    // read the whole source again, forever.
    if (*seq == std::numeric_limits<uint64_t>::max()) {
      pass.resume_at.reset();
    } else {
      // For example, reading seq 41 sets resume_at to 42, so a pass that stops at the limit
      // resumes just past its last entry.
      pass.resume_at = *seq + 1;
    }
    if (auto claim = decode_stored_claim(entry.value)) pass.claims.push_back(std::move(*claim));
    // resume_at is empty only after the largest possible key, so nothing is left to read.
    if (!pass.resume_at) break;
  }
  return pass;
}

StoreResult<std::vector<SourceStatus>> MergeSource::read_statuses(
    const std::function<bool(const std::string&)>& keep) const {
  auto txn = env_->begin_read();
  if (!txn) return unexpected(lmdb_error_with_context("begin_read source overrides", txn.error()));
  auto cursor = lmdb::Cursor::open(*txn, dbs_.status_overrides);
  if (!cursor) {
    return unexpected(lmdb_error_with_context("iter source status_overrides", cursor.error()));
  }
  std::vector<SourceStatus> statuses;
  lmdb::Entry entry;
  for (int rc = cursor->first(entry); rc != MDB_NOTFOUND; rc = cursor->next(entry)) {
    if (rc != 0) return unexpected(lmdb_error_with_context("read source override", rc));
    if (auto bad = non_text_key("read source override", entry.key)) return unexpected(*bad);
    // An empty value carries no status byte and is skipped. Otherwise only the first byte is read.
    if (entry.value.empty()) continue;
    std::string claim_id(entry.key);
    // keep runs before the status is decoded. merge_from passes claim_exists, so overrides for
    // claims this store lacks are dropped.
    if (!keep(claim_id)) continue;
    const auto status = claim_status_from_index(static_cast<uint8_t>(entry.value[0]));
    // A status index that does not map to a status becomes Active.
    statuses.emplace_back(std::move(claim_id), status.value_or(ClaimStatus::Active));
  }
  return statuses;
}

void MergeSource::close_and_wait() {
  // After the first call env_ is empty, so a repeat call returns at once.
  if (!env_) return;
  // The closing event is taken while env_ still holds the environment. The wait only starts after
  // this object's reference is released.
  const lmdb::EnvClosingEvent closed = env_->prepare_for_closing();
  env_.reset();
  closed.wait();
}

}  // namespace quorix

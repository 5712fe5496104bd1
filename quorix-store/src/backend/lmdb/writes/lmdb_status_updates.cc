// Status overrides: one byte per claim id in status_overrides, the
// ClaimStatus index, kept apart from the stored claim, which keeps the
// status it was written with. The tombstoned set follows the committed
// bytes: an id is in it exactly when its byte is 2.
#include "backend/lmdb/env/lmdb_error.h"
#include "backend/lmdb/lmdb_backend.h"

namespace quorix {
namespace {

char status_byte(ClaimStatus status) { return static_cast<char>(status); }

void note_status(std::unordered_set<std::string>& tombstoned, const std::string& claim_id,
                 ClaimStatus status) {
  if (status == ClaimStatus::Tombstoned) {
    tombstoned.insert(claim_id);
  } else {
    tombstoned.erase(claim_id);
  }
}

}  // namespace

StoreResult<bool> LmdbBackend::update_claim_status(const std::string& claim_id,
                                                   ClaimStatus status) {
  if (!claim_exists(claim_id)) return false;
  auto txn = require_env().begin_write();
  if (!txn) return unexpected(lmdb_error_with_context("begin_write", txn.error()));
  const char byte = status_byte(status);
  if (const int rc = txn->put(dbs.status_overrides, claim_id, {&byte, 1})) {
    return unexpected(lmdb_error_with_context("put status", rc));
  }
  if (const int rc = txn->commit()) return unexpected(lmdb_error_with_context("commit", rc));
  note_status(tombstoned, claim_id, status);
  return true;
}

StoreResult<uint64_t> LmdbBackend::update_claim_status_batch(
    const std::vector<std::pair<std::string, ClaimStatus>>& updates) {
  if (updates.empty()) return uint64_t{0};
  auto txn = require_env().begin_write();
  if (!txn) return unexpected(lmdb_error_with_context("begin_write", txn.error()));
  std::vector<const std::pair<std::string, ClaimStatus>*> written;
  for (const auto& update : updates) {
    std::string_view seq;
    if (txn->get(dbs.claim_id_idx, update.first, seq) != 0) continue;
    const char byte = status_byte(update.second);
    if (txn->put(dbs.status_overrides, update.first, {&byte, 1}) != 0) continue;
    written.push_back(&update);
  }
  if (const int rc = txn->commit()) return unexpected(lmdb_error_with_context("commit", rc));
  for (const auto* update : written) note_status(tombstoned, update->first, update->second);
  return uint64_t{written.size()};
}

}  // namespace quorix

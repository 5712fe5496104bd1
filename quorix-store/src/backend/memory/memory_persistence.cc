// MemoryBackend's snapshot and log lifecycle: the state a snapshot writes,
// checkpoint, close and the best-effort checkpoint of a back end dropped
// while still holding its lock.
#include <sys/file.h>

#include "backend/memory/memory_backend.h"
#include "backend/memory/persistence/memory_snapshot.h"
#include "model/base/log.h"

namespace quorix {

Snapshot snapshot_of(const MemoryBackend& backend) {
  // The status overrides are filled in below rather than copied, because the snapshot stores each
  // status as a byte.
  Snapshot snapshot{backend.claim_log, backend.entity_index, backend.metadata, backend.aliases, {}};
  snapshot.status_overrides.reserve(backend.status_overrides.size());
  for (const auto& [id, status] : backend.status_overrides) {
    // Each status is stored as its underlying integer value; the snapshot tests show tombstoned as
    // 2, verified as 4 and disputed as 6.
    snapshot.status_overrides.emplace(id, static_cast<uint8_t>(status));
  }
  return snapshot;
}

StoreResult<void> MemoryBackend::checkpoint() {
  // A back end with no snapshot target treats the call as a no-op and reports success; the
  // persistence tests show this also holds when a path is set but no lock is held.
  if (!holds_snapshot_target()) return {};
  if (auto written = write_snapshot(snapshot_path, snapshot_of(*this)); !written) {
    return unexpected(io_error_with_context("checkpoint failed", written.error().message()));
  }
  // The log is truncated only after the snapshot is written, so a failed write leaves every entry
  // in place for replay.
  if (wal) {
    if (auto reset = wal->reset(); !reset) {
      return unexpected(io_error_with_context("WAL truncate failed", reset.error().text));
    }
  }
  return {};
}

StoreResult<void> MemoryBackend::close() {
  if (!holds_snapshot_target()) return {};
  auto written = write_snapshot(snapshot_path, snapshot_of(*this));
  // The log is truncated only when the snapshot was written; a failed truncate is only logged,
  // because the snapshot already holds the state.
  if (written && wal) {
    if (auto reset = wal->reset(); !reset) {
      log_warn(kMemoryLogTarget, "Failed to truncate WAL after checkpoint: {}", reset.error().text);
    }
  }
  // The lock and the log are released whether or not the snapshot was written, and the write error
  // is reported only afterwards.
  release_lock();
  wal.reset();  // closes the file without syncing
  if (!written) {
    return unexpected(io_error_with_context("failed to save database", written.error().message()));
  }
  return {};
}

MemoryBackend::~MemoryBackend() {
  // Only a back end that still holds an open lock acts here; one that was closed or moved from has
  // nothing to release.
  if (!lock_file || !lock_file->is_open()) return;
  log_warn(kMemoryLogTarget,
           "KovaStore dropped without calling close() — attempting best-effort checkpoint.");
  if (auto done = checkpoint(); !done) {
    log_error(kMemoryLogTarget,
              "Best-effort checkpoint in Drop failed: {}. WAL entries are still durable and will "
              "replay on next open.",
              done.error().message());
  }
  wal.reset();
  release_lock();
}

void MemoryBackend::release_lock() {
  // Without a lock this is a no-op; otherwise the flock is released before the file is closed.
  if (!lock_file) return;
  ::flock(lock_file->fd(), LOCK_UN);
  lock_file.reset();
}

}  // namespace quorix

// Merging another store directory into this one: the facade's refusals of a
// read-only store and of an in-memory one, in that order, then the LMDB
// back end's merge of a path without a NUL.
#include "model/base/nul_text.h"
#include "store/store.h"
#include "store/store_dispatch.h"

namespace quorix {

StoreResult<uint64_t> Store::merge_from(const std::string& source_path) {
  if (read_only_) {
    return unexpected(
        StoreError{StoreErrorKind::ProvenanceError, "cannot merge into a read-only store"});
  }
  return with_backend(BackendArms{
      [](MemoryBackend&) -> StoreResult<uint64_t> {
        return unexpected(StoreError{StoreErrorKind::ProvenanceError,
                                     "merge_from is only supported on LMDB backends"});
      },
      [&](LmdbBackend& lmdb) -> StoreResult<uint64_t> {
        if (auto path = refuse_nul_in_path(source_path); !path) return unexpected(path.error());
        return lmdb.merge_from(source_path);
      }});
}

}  // namespace quorix

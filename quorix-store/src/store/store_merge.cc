// Merging another store directory into this one: the facade's refusal of a
// read-only store, then the back end's merge.
#include "model/nul_text.h"
#include "store/store.h"

namespace quorix {

StoreResult<uint64_t> Store::merge_from(const std::string& source_path) {
  if (read_only_) {
    return unexpected(
        StoreError{StoreErrorKind::ProvenanceError, "cannot merge into a read-only store"});
  }
  if (auto path = refuse_nul_in_path(source_path); !path) return unexpected(path.error());
  return lmdb().merge_from(source_path);
}

}  // namespace quorix

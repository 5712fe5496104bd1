// The switches that shape what queries show and how inserts work; they only
// set fields, so they keep working after close. The in-memory store has no
// bulk-load mode: its inserts keep no counters to skip.
#include <utility>

#include "store/store.h"
#include "store/store_dispatch.h"

namespace quorix {

void Store::set_namespace_filter(std::vector<std::string> namespaces) {
  with_backend([&](auto& backend) { backend.namespace_filter = std::move(namespaces); });
}

std::vector<std::string> Store::get_namespace_filter() const {
  return with_backend([](const auto& backend) { return backend.namespace_filter; });
}

void Store::set_include_retracted(bool include) {
  with_backend([&](auto& backend) { backend.include_retracted = include; });
}

void Store::set_bulk_load_mode(bool enabled) {
  with_backend(BackendArms{[](MemoryBackend&) {},
                           [&](LmdbBackend& lmdb) { lmdb.bulk_load_mode = enabled; }});
}

}  // namespace quorix

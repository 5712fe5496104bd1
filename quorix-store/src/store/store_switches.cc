// The switches that shape what queries show and how inserts work; they only
// set fields, so they keep working after close.
#include <utility>

#include "store/store.h"

namespace quorix {

void Store::set_namespace_filter(std::vector<std::string> namespaces) {
  lmdb().namespace_filter = std::move(namespaces);
}

std::vector<std::string> Store::get_namespace_filter() const { return lmdb().namespace_filter; }

void Store::set_include_retracted(bool include) { lmdb().include_retracted = include; }

void Store::set_bulk_load_mode(bool enabled) { lmdb().bulk_load_mode = enabled; }

}  // namespace quorix

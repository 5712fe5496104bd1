// merge_from: copies another store directory into this store and returns
// the number of claims written. It takes the exclusive borrow and keeps the
// interpreter lock for the whole merge; a store error is raised as
// RuntimeError with its display text.
#include <Python.h>

#include <string>
#include <string_view>

#include "borrow.h"
#include "method_call.h"

namespace quorix::py {
namespace {

constexpr Param kSourcePathParams[] = {{"source_path"}};

PyObject* merge_from(PyObject* self, const ArgReader& in) {
  ExclusiveBorrow borrow(self);
  std::string_view source_path;
  if (!borrow || !in.path(0, source_path)) return nullptr;
  StoreResult<uint64_t> merged = borrow.store().merge_from(std::string(source_path));
  if (!merged) {
    raise_store_error(PyExc_RuntimeError, merged.error());
    return nullptr;
  }
  return PyLong_FromUnsignedLongLong(*merged);
}

}  // namespace

const MethodRow kMergeFrom{
    "merge_from", MethodKind::Instance, bound_method<kMergeFrom, merge_from>, kSourcePathParams,
    "Merge all claims and entities from another LMDB database into this store.\n"
    "Stays entirely in Kova for maximum throughput. Returns number of merged claims."};

}  // namespace quorix::py

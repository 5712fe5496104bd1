// The administration methods of KovaStore that need nothing but the open
// store: schema_version, the three switches and the reader of the namespace
// filter, and raw_query and warm_caches, which check their arguments and do
// no other work.
//
// The switches only set fields of the back end, so they cannot fail and keep
// working after close; they are not persisted. They take the exclusive
// borrow, the readers the shared one; all keep the interpreter lock.
#include <Python.h>

#include <string>
#include <utility>
#include <vector>

#include "borrow.h"
#include "convert_claim.h"
#include "method_call.h"

namespace quorix::py {
namespace {

constexpr Param kEnabledParams[] = {{"enabled"}};
constexpr Param kIncludeParams[] = {{"include"}};
constexpr Param kNamespacesParams[] = {{"namespaces"}};
constexpr Param kRawQueryParams[] = {{"_query"}, {"_params", kNoneDefault}};

PyObject* schema_version(PyObject* self) {
  SharedBorrow borrow(self);
  if (!borrow) return nullptr;
  return PyLong_FromUnsignedLong(borrow.store().schema_version());
}

PyObject* set_bulk_load_mode(PyObject* self, const ArgReader& in) {
  ExclusiveBorrow borrow(self);
  bool enabled = false;
  if (!borrow || !in.boolean(0, enabled)) return nullptr;
  borrow.store().set_bulk_load_mode(enabled);
  Py_RETURN_NONE;
}

PyObject* set_include_retracted(PyObject* self, const ArgReader& in) {
  ExclusiveBorrow borrow(self);
  bool include = false;
  if (!borrow || !in.boolean(0, include)) return nullptr;
  borrow.store().set_include_retracted(include);
  Py_RETURN_NONE;
}

// Kept as given: no sorting, no removal of repeats or empty names.
PyObject* set_namespace_filter(PyObject* self, const ArgReader& in) {
  ExclusiveBorrow borrow(self);
  std::vector<std::string> namespaces;
  if (!borrow || !in.text_list(0, namespaces)) return nullptr;
  borrow.store().set_namespace_filter(std::move(namespaces));
  Py_RETURN_NONE;
}

PyObject* get_namespace_filter(PyObject* self) {
  SharedBorrow borrow(self);
  if (!borrow) return nullptr;
  return texts_to_list(borrow.store().get_namespace_filter());
}

// There is no query language: callers get an empty result, but only for
// well-formed arguments. The parameters dict is never read.
PyObject* raw_query(PyObject* self, const ArgReader& in) {
  SharedBorrow borrow(self);
  std::string_view query;
  PyObject* params = nullptr;
  if (!borrow || !in.text(0, query) || !in.optional_dict(1, params)) return nullptr;
  return PyList_New(0);
}

// The LMDB pages are the caches; there is nothing to warm.
PyObject* warm_caches(PyObject* self) {
  SharedBorrow borrow(self);
  if (!borrow) return nullptr;
  Py_RETURN_NONE;
}

constexpr MethodKind kInstance = MethodKind::Instance;

}  // namespace

const MethodRow kSchemaVersion{"schema_version", kInstance, plain_method<schema_version>,
                               "Return the schema version of this database."};
const MethodRow kSetBulkLoadMode{
    "set_bulk_load_mode", kInstance, bound_method<kSetBulkLoadMode, set_bulk_load_mode>,
    kEnabledParams,
    "Enable or disable bulk load mode. Skips analytics counters during insert\n"
    "for ~2.5\u00d7 throughput. Call rebuild_counters() after loading is complete."};
const MethodRow kSetIncludeRetracted{
    "set_include_retracted", kInstance, bound_method<kSetIncludeRetracted, set_include_retracted>,
    kIncludeParams, "Set whether query methods include retracted (Tombstoned) claims."};
const MethodRow kSetNamespaceFilter{
    "set_namespace_filter", kInstance, bound_method<kSetNamespaceFilter, set_namespace_filter>,
    kNamespacesParams,
    "Set the namespace filter. Empty list = no filter (all namespaces visible)."};
const MethodRow kGetNamespaceFilter{"get_namespace_filter", kInstance,
                                    plain_method<get_namespace_filter>,
                                    "Get the current namespace filter."};
const MethodRow kRawQuery{"raw_query", kInstance, bound_method<kRawQuery, raw_query>,
                          kRawQueryParams, ""};
const MethodRow kWarmCaches{"warm_caches", kInstance, plain_method<warm_caches>, ""};

}  // namespace quorix::py

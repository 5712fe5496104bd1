// The alias methods of KovaStore. resolve and get_alias_group take the
// exclusive borrow, because their lookups shorten paths in the store's alias
// table; the _readonly pair leaves the table as it is and so takes the
// shared borrow, and can run beside a lock-releasing query of another
// thread. All four answer from memory, also after close().
#include <Python.h>

#include <string>

#include "borrow.h"
#include "convert_graph.h"
#include "method_call.h"

namespace quorix::py {
namespace {

constexpr Param kEntityIdParams[] = {{"entity_id"}};

PyObject* text_to_str(const std::string& text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
}

PyObject* resolve(PyObject* self, const ArgReader& in) {
  ExclusiveBorrow borrow(self);
  std::string_view entity_id;
  if (!borrow || !in.text(0, entity_id)) return nullptr;
  return text_to_str(borrow.store().resolve(entity_id));
}

PyObject* resolve_readonly(PyObject* self, const ArgReader& in) {
  SharedBorrow borrow(self);
  std::string_view entity_id;
  if (!borrow || !in.text(0, entity_id)) return nullptr;
  return text_to_str(borrow.store().resolve_readonly(entity_id));
}

PyObject* get_alias_group(PyObject* self, const ArgReader& in) {
  ExclusiveBorrow borrow(self);
  std::string_view entity_id;
  if (!borrow || !in.text(0, entity_id)) return nullptr;
  return texts_to_set(borrow.store().get_alias_group(entity_id));
}

PyObject* get_alias_group_readonly(PyObject* self, const ArgReader& in) {
  SharedBorrow borrow(self);
  std::string_view entity_id;
  if (!borrow || !in.text(0, entity_id)) return nullptr;
  return texts_to_set(borrow.store().get_alias_group_readonly(entity_id));
}

constexpr MethodKind kInstance = MethodKind::Instance;

}  // namespace

const MethodRow kResolve{"resolve", kInstance, bound_method<kResolve, resolve>, kEntityIdParams,
                         ""};
const MethodRow kGetAliasGroup{"get_alias_group", kInstance,
                               bound_method<kGetAliasGroup, get_alias_group>, kEntityIdParams,
                               ""};
const MethodRow kResolveReadonly{
    "resolve_readonly", kInstance, bound_method<kResolveReadonly, resolve_readonly>,
    kEntityIdParams, "Read-only resolve \xE2\x80\x94 no path compression, safe for concurrent reads."};
const MethodRow kGetAliasGroupReadonly{
    "get_alias_group_readonly", kInstance,
    bound_method<kGetAliasGroupReadonly, get_alias_group_readonly>, kEntityIdParams,
    "Read-only equivalent of `get_alias_group`."};

}  // namespace quorix::py

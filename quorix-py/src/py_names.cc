/*
 * Builds the Names struct once from a table that pairs each member pointer with its text,
 * interning every string. The result is kept in a function-local static for the rest of the
 * process.
 */
#include "py_names.h"

#include <iterator>
#include <new>
#include <utility>

namespace quorix::py {
namespace {

// Each row binds one Names member to its text. Row order does not matter, but every member needs a
// row.
constexpr std::pair<PyObject* Names::*, const char*> kTable[] = {
    {&Names::agent_id, "agent_id"},
    {&Names::chain, "chain"},
    {&Names::claim_count, "claim_count"},
    {&Names::claim_id, "claim_id"},
    {&Names::confidence, "confidence"},
    {&Names::content_id, "content_id"},
    {&Names::data, "data"},
    {&Names::data_json, "data_json"},
    {&Names::display_name, "display_name"},
    {&Names::dumps, "dumps"},
    {&Names::entity_type, "entity_type"},
    {&Names::expires_at, "expires_at"},
    {&Names::external_ids, "external_ids"},
    {&Names::id, "id"},
    {&Names::labels, "labels"},
    {&Names::loads, "loads"},
    {&Names::method, "method"},
    {&Names::model_version, "model_version"},
    {&Names::name, "name"},
    {&Names::namespace_, "namespace"},
    {&Names::object, "object"},
    {&Names::organization, "organization"},
    {&Names::payload, "payload"},
    {&Names::predicate, "predicate"},
    {&Names::predicate_type, "predicate_type"},
    {&Names::project, "project"},
    {&Names::provenance, "provenance"},
    {&Names::schema_ref, "schema_ref"},
    {&Names::source_id, "source_id"},
    {&Names::source_type, "source_type"},
    {&Names::source_version, "source_version"},
    {&Names::status, "status"},
    {&Names::subject, "subject"},
    {&Names::timestamp, "timestamp"},
    {&Names::value, "value"},
};
// Names holds only PyObject* members, so its size divided by a pointer's size counts them; adding
// a member without a row stops compilation.
static_assert(std::size(kTable) * sizeof(PyObject*) == sizeof(Names), "every name has a row");

Names make_names() {
  Names made{};
  for (const auto& [field, text] : kTable) {
    // The interned references are kept by the struct and are not released anywhere here.
    made.*field = PyUnicode_InternFromString(text);
    if (made.*field == nullptr) {
      PyErr_Clear();
      // The failure becomes a C++ exception, so the static in names() is left unmade and the next
      // call tries again.
      throw std::bad_alloc();
    }
  }
  return made;
}

}  // namespace

const Names& names() {
  static const Names made = make_names();
  return made;
}

}  // namespace quorix::py

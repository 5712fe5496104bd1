/*
 * Builds, once per process, the PyMethodDef array of KovaStore from the MethodRow list. Each row
 * yields a doc string holding its text signature and description, and a def whose flags and
 * function pointer follow from which of the row's two function fields is set. The docs live in a
 * static deque and the defs in a static vector with a null entry last, because the type keeps
 * pointing into both.
 */
#include "method_table.h"

#include <deque>
#include <new>
#include <string>
#include <variant>
#include <vector>

namespace quorix::py {
namespace {

// Class order.
const MethodRow* const kRows[] = {
    &kInMemory,
    &kOpenReadOnly,
    &kCompact,
    &kSchemaVersion,
    &kIsReadOnly,
    &kClose,
    &kCheckpoint,
    &kEnter,
    &kExit,
    &kRegisterVocabulary,
    &kRegisterPredicate,
    &kRegisterPayloadSchema,
    &kGetRegisteredVocabularies,
    &kGetPredicateConstraints,
    &kGetPayloadSchemas,
    &kResolve,
    &kGetAliasGroup,
    &kResolveReadonly,
    &kGetAliasGroupReadonly,
    &kWarmCaches,
    &kUpsertEntity,
    &kUpdateDisplayName,
    &kGetEntity,
    &kListEntities,
    &kCountEntities,
    &kInsertClaim,
    &kInsertClaimsBatch,
    &kClaimExists,
    &kGetClaim,
    &kClaimsByContentId,
    &kClaimsFor,
    &kClaimsForWithInverse,
    &kTransitiveClosure,
    &kCorroborationCount,
    &kGetClaimProvenanceChain,
    &kAllClaims,
    &kCountClaims,
    &kClaimsBySourceId,
    &kClaimsByPredicateId,
    &kNeighbors,
    &kBfsClaims,
    &kPathExists,
    &kGetAdjacencyList,
    &kComputeBetweennessCentrality,
    &kClaimsInRange,
    &kMostRecentClaims,
    &kSearchEntities,
    &kStats,
    &kReaderCheck,
    &kReaderInfo,
    &kInsertBulk,
    &kUpsertEntitiesBatch,
    &kRetractClaim,
    &kRetractSource,
    &kOutgoingCausalEdges,
    &kPredictCausal,
    &kRebuildCausalAdj,
    &kClearAliases,
    &kPurgeSource,
    &kUpdateClaimStatus,
    &kUpdateClaimStatusBatch,
    &kSetIncludeRetracted,
    &kSetNamespaceFilter,
    &kGetNamespaceFilter,
    &kRawQuery,
    &kBackfillPredIdCounts,
    &kBackfillClaimSummaries,
    &kBackfillAnalyticsCounters,
    &kSetBulkLoadMode,
    &kRebuildCounters,
    &kMergeFrom,
    &kPredicateCounts,
    &kSourceIdCounts,
    &kFindContradictions,
    &kGapAnalysis,
    &kEntityPredicateCounts,
    &kEntitySourceCounts,
    &kFindSingleSourceEntities,
};

// A parameter's default as Python would write it, for the text signature.
// Text defaults are plain words: they are quoted, not escaped.
struct DefaultText {
  std::string operator()(std::monostate) const { return {}; }
  std::string operator()(NoneDefault) const { return "None"; }
  std::string operator()(bool value) const { return value ? "True" : "False"; }
  std::string operator()(int64_t value) const { return std::to_string(value); }
  std::string operator()(uint64_t value) const { return std::to_string(value); }
  // Mode 'r' gives the shortest text that reads back to the same value, and Py_DTSF_ADD_DOT_0
  // keeps an integral value looking like a float, so 1.0 is written "1.0" and not "1". The buffer
  // comes from the Python allocator, so it is copied and then freed with PyMem_Free.
  std::string operator()(double value) const {
    char* repr = PyOS_double_to_string(value, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    if (repr == nullptr) throw std::bad_alloc();
    std::string text(repr);
    PyMem_Free(repr);
    return text;
  }
  std::string operator()(std::string_view text) const {
    return '"' + std::string(text) + '"';
  }
};

std::string doc_string(const MethodRow& row) {
  std::string doc = row.name;
  doc += '(';
  bool first = true;
  // For the raw_query row, with parameters _query and _params defaulting to None, this yields
  // "raw_query($self, _query, _params=None)", followed by "\n--\n\n" and the empty description.
  if (row.kind == MethodKind::Instance) {
    doc += "$self";
    first = false;
  }
  for (const Param& param : row.params) {
    if (!first) doc += ", ";
    first = false;
    doc += param.name;
    if (!param.is_required()) {
      doc += '=';
      doc += std::visit(DefaultText{}, param.default_value);
    }
  }
  doc += ")\n--\n\n";
  doc += row.description;
  return doc;
}

PyMethodDef method_def(const MethodRow& row, const std::string& doc) {
  int flags = row.kind == MethodKind::Static ? METH_STATIC : 0;
  PyCFunction function;
  if (row.fast != nullptr) {
    flags |= METH_FASTCALL | METH_KEYWORDS;
    // A fast-call function has a different signature from PyCFunction. The cast goes through a
    // plain function pointer type, and the METH_FASTCALL | METH_KEYWORDS flags tell the
    // interpreter how to call it.
    function = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(row.fast));
  } else {
    flags |= METH_NOARGS;
    function = row.no_args;
  }
  return PyMethodDef{row.name, function, flags, doc.c_str()};
}

}  // namespace

PyMethodDef* kova_store_method_defs() {
  // The type keeps pointers into these for the life of the process.
  static std::deque<std::string> docs;
  static std::vector<PyMethodDef> defs;
  if (defs.empty()) {
    // A deque keeps earlier strings in place as new ones are appended, so the c_str pointers
    // already stored in defs stay valid.
    for (const MethodRow* row : kRows) defs.push_back(method_def(*row, docs.emplace_back(doc_string(*row))));
    defs.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
  }
  return defs.data();
}

}  // namespace quorix::py

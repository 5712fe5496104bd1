// The method table of KovaStore as data: one MethodRow per method, defined
// beside its wrapper and listed in class order in method_table.cc. Each
// method's doc string is built from its row: the text signature (with
// "$self" first for instance methods and each default spelled as Python
// writes it), a line "--", an empty line and the description.
#pragma once

#include <Python.h>

#include "arg_binder.h"

namespace quorix::py {

enum class MethodKind { Instance, Static };

// Positional and keyword arguments, bound against `params`.
using FastMethod = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames);
// No arguments: the interpreter itself refuses any.
using NoArgsMethod = PyObject* (*)(PyObject* self, PyObject* unused);

struct MethodRow {
  constexpr MethodRow(const char* name, MethodKind kind, FastMethod function, Params params,
                      const char* description)
      : name(name), kind(kind), fast(function), params(params), description(description) {}
  constexpr MethodRow(const char* name, MethodKind kind, NoArgsMethod function,
                      const char* description)
      : name(name), kind(kind), no_args(function), description(description) {}

  const char* name;
  MethodKind kind;
  FastMethod fast = nullptr;
  NoArgsMethod no_args = nullptr;
  Params params;
  const char* description;
};

// The rows, one per method; defined in the methods_*.cc files.
extern const MethodRow kInMemory;
extern const MethodRow kOpenReadOnly;
extern const MethodRow kIsReadOnly;
extern const MethodRow kClose;
extern const MethodRow kCheckpoint;
extern const MethodRow kEnter;
extern const MethodRow kExit;
extern const MethodRow kResolve;
extern const MethodRow kGetAliasGroup;
extern const MethodRow kResolveReadonly;
extern const MethodRow kGetAliasGroupReadonly;
extern const MethodRow kUpsertEntity;
extern const MethodRow kUpdateDisplayName;
extern const MethodRow kGetEntity;
extern const MethodRow kListEntities;
extern const MethodRow kCountEntities;
extern const MethodRow kInsertClaim;
extern const MethodRow kInsertClaimsBatch;
extern const MethodRow kClaimExists;
extern const MethodRow kGetClaim;
extern const MethodRow kClaimsByContentId;
extern const MethodRow kClaimsFor;
extern const MethodRow kClaimsForWithInverse;
extern const MethodRow kTransitiveClosure;
extern const MethodRow kCorroborationCount;
extern const MethodRow kGetClaimProvenanceChain;
extern const MethodRow kAllClaims;
extern const MethodRow kCountClaims;
extern const MethodRow kClaimsBySourceId;
extern const MethodRow kClaimsByPredicateId;
extern const MethodRow kNeighbors;
extern const MethodRow kBfsClaims;
extern const MethodRow kPathExists;
extern const MethodRow kGetAdjacencyList;
extern const MethodRow kComputeBetweennessCentrality;
extern const MethodRow kClaimsInRange;
extern const MethodRow kMostRecentClaims;
extern const MethodRow kSearchEntities;
extern const MethodRow kStats;
extern const MethodRow kRetractClaim;
extern const MethodRow kRetractSource;
extern const MethodRow kOutgoingCausalEdges;
extern const MethodRow kPredictCausal;
extern const MethodRow kUpdateClaimStatus;
extern const MethodRow kUpdateClaimStatusBatch;
extern const MethodRow kSchemaVersion;
extern const MethodRow kSetBulkLoadMode;
extern const MethodRow kMergeFrom;
extern const MethodRow kSetIncludeRetracted;
extern const MethodRow kSetNamespaceFilter;
extern const MethodRow kGetNamespaceFilter;
extern const MethodRow kRawQuery;
extern const MethodRow kWarmCaches;
extern const MethodRow kRegisterVocabulary;
extern const MethodRow kRegisterPredicate;
extern const MethodRow kRegisterPayloadSchema;
extern const MethodRow kGetRegisteredVocabularies;
extern const MethodRow kGetPredicateConstraints;
extern const MethodRow kGetPayloadSchemas;
extern const MethodRow kInsertBulk;
extern const MethodRow kUpsertEntitiesBatch;
extern const MethodRow kCompact;
extern const MethodRow kReaderCheck;
extern const MethodRow kReaderInfo;
extern const MethodRow kRebuildCausalAdj;
extern const MethodRow kClearAliases;
extern const MethodRow kPurgeSource;
extern const MethodRow kBackfillPredIdCounts;
extern const MethodRow kBackfillClaimSummaries;
extern const MethodRow kBackfillAnalyticsCounters;
extern const MethodRow kRebuildCounters;
extern const MethodRow kPredicateCounts;
extern const MethodRow kSourceIdCounts;
extern const MethodRow kFindContradictions;
extern const MethodRow kGapAnalysis;
extern const MethodRow kEntityPredicateCounts;
extern const MethodRow kEntitySourceCounts;
extern const MethodRow kFindSingleSourceEntities;

// The PyMethodDef array for the type, terminated by an empty entry; built on
// first use and kept for the process.
PyMethodDef* kova_store_method_defs();

}  // namespace quorix::py

// The counter analytics of KovaStore (predicate_counts, source_id_counts,
// entity_predicate_counts, entity_source_counts, find_contradictions,
// gap_analysis, find_single_source_entities) and stats. All take the shared
// borrow, keep the interpreter lock and cannot fail in the store; the rows
// come ordered from the store and are never re-sorted here.
#include <Python.h>

#include <string>
#include <vector>

#include "borrow.h"
#include "convert_claim.h"
#include "convert_counts.h"
#include "method_call.h"

namespace quorix::py {
namespace {

constexpr Param kEntityIdParams[] = {{"entity_id"}};
constexpr Param kFindContradictionsParams[] = {{"pred_a"}, {"pred_b"}};
// Only limit has a default, 0; entity_type and expected_predicates are required.
constexpr Param kGapAnalysisParams[] = {
    {"entity_type"}, {"expected_predicates"}, {"limit", uint64_t{0}}};
// When find_single_source_entities is called without arguments, min_claims is 5.
constexpr Param kFindSingleSourceParams[] = {{"min_claims", uint64_t{5}}};

PyObject* stats(PyObject* self) {
  SharedBorrow borrow(self);
  if (!borrow) return nullptr;
  // The counts are copied into a local, and reader_info is then asked for under the same shared
  // borrow. Both parts are merged into one dict by stats_to_dict.
  const StoreStats counts = borrow.store().stats();
  return stats_to_dict(counts, borrow.store().reader_info());
}

PyObject* predicate_counts(PyObject* self) {
  SharedBorrow borrow(self);
  if (!borrow) return nullptr;
  // The store's per-predicate counts are handed to counts_to_dict, which is shared with
  // source_id_counts.
  return counts_to_dict(borrow.store().predicate_counts());
}

PyObject* source_id_counts(PyObject* self) {
  SharedBorrow borrow(self);
  if (!borrow) return nullptr;
  return counts_to_dict(borrow.store().source_id_counts());
}

PyObject* entity_predicate_counts(PyObject* self, const ArgReader& in) {
  SharedBorrow borrow(self);
  std::string_view entity_id;
  if (!borrow || !in.text(0, entity_id)) return nullptr;
  // The per-entity counts are converted to a list of tuples rather than the dict that
  // predicate_counts returns.
  return predicate_counts_to_list(borrow.store().entity_predicate_counts(entity_id));
}

PyObject* entity_source_counts(PyObject* self, const ArgReader& in) {
  SharedBorrow borrow(self);
  std::string_view entity_id;
  if (!borrow || !in.text(0, entity_id)) return nullptr;
  // source_counts_to_list is a separate converter from the predicate one, and each of its rows
  // carries a count and an average confidence.
  return source_counts_to_list(borrow.store().entity_source_counts(entity_id));
}

PyObject* find_contradictions(PyObject* self, const ArgReader& in) {
  SharedBorrow borrow(self);
  std::string_view pred_a;
  std::string_view pred_b;
  // The argument order matters: the store is given pred_a first, and the docstring pairs count_a
  // and avg_conf_a with it.
  if (!borrow || !in.text(0, pred_a) || !in.text(1, pred_b)) return nullptr;
  return contradictions_to_list(borrow.store().find_contradictions(pred_a, pred_b));
}

PyObject* gap_analysis(PyObject* self, const ArgReader& in) {
  SharedBorrow borrow(self);
  std::string_view entity_type;
  std::vector<std::string> expected_predicates;
  uint64_t limit = 0;
  // text_list reads expected_predicates into owned std::string values, unlike the other text
  // arguments, which are read as string views.
  if (!borrow || !in.text(0, entity_type) || !in.text_list(1, expected_predicates) ||
      !in.u64(2, limit)) {
    return nullptr;
  }
  // The store receives the type, the predicate list and limit (0 when omitted); gaps_to_list
  // converts its result.
  return gaps_to_list(borrow.store().gap_analysis(entity_type, expected_predicates, limit));
}

PyObject* find_single_source_entities(PyObject* self, const ArgReader& in) {
  SharedBorrow borrow(self);
  uint64_t min_claims = 0;
  if (!borrow || !in.u64(0, min_claims)) return nullptr;
  // min_claims is unsigned and is passed to the store unchanged; the matching ids come back as a
  // list of str.
  return texts_to_list(borrow.store().find_single_source_entities(min_claims));
}

constexpr MethodKind kInstance = MethodKind::Instance;

}  // namespace

// stats, predicate_counts and source_id_counts are registered with plain_method and no Param
// table, so each takes only self.
const MethodRow kStats{"stats", kInstance, plain_method<stats>, ""};
const MethodRow kPredicateCounts{
    "predicate_counts", kInstance, plain_method<predicate_counts>,
    "Count claims per predicate_id. Returns dict {predicate_id: count}."};
const MethodRow kSourceIdCounts{"source_id_counts", kInstance, plain_method<source_id_counts>,
                                "Count claims per source_id. Returns dict {source_id: count}."};
const MethodRow kFindContradictions{
    "find_contradictions", kInstance, bound_method<kFindContradictions, find_contradictions>,
    kFindContradictionsParams,
    "Find contradictions: (subject, object) pairs under both pred_a and pred_b.\n"
    "Returns list of (subject_id, object_id, count_a, count_b, avg_conf_a, avg_conf_b)."};
const MethodRow kGapAnalysis{"gap_analysis", kInstance, bound_method<kGapAnalysis, gap_analysis>,
                             kGapAnalysisParams,
                             "Gap analysis: entities of a type missing expected predicates.\n"
                             "Returns list of (entity_id, [missing_pred_ids])."};
const MethodRow kEntityPredicateCounts{
    "entity_predicate_counts", kInstance,
    bound_method<kEntityPredicateCounts, entity_predicate_counts>, kEntityIdParams,
    "Get predicate_id \xE2\x86\x92 count for a single entity.\n"
    "Returns list of (predicate_id, count) sorted by count desc."};
const MethodRow kEntitySourceCounts{
    "entity_source_counts", kInstance, bound_method<kEntitySourceCounts, entity_source_counts>,
    kEntityIdParams,
    "Get source_id \xE2\x86\x92 (count, avg_confidence) for a single entity.\n"
    "Returns list of (source_id, count, avg_confidence) sorted by count desc."};
const MethodRow kFindSingleSourceEntities{
    "find_single_source_entities", kInstance,
    bound_method<kFindSingleSourceEntities, find_single_source_entities>, kFindSingleSourceParams,
    "Find entities with exactly one distinct source and >= min_claims total claims.\n"
    "Returns list of entity ID strings. Single Kova-side scan \xE2\x80\x94 no per-entity "
    "roundtrip."};

}  // namespace quorix::py

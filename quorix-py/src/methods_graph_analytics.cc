// The graph analytics of KovaStore: predict_causal and
// compute_betweenness_centrality. Both take the shared borrow and cannot
// fail in the store. Betweenness may run many breadth-first searches over
// the whole graph, so it releases the interpreter lock around the store
// call; its arguments are converted before and its dict built after.
#include <Python.h>

#include <string>
#include <unordered_set>

#include "borrow.h"
#include "convert_analytics.h"
#include "gil.h"
#include "method_call.h"

namespace quorix::py {
namespace {

// There are seven parameters and none carries a value. Their positions 0 to 6 are the indices
// predict_causal reads, with the two maps at 2 and 3.
constexpr Param kPredictCausalParams[] = {
    {"entity_id"},          {"causal_predicates"}, {"composition"},    {"opposites"},
    {"max_intermediaries"}, {"min_paths"},         {"hub_max_claims"},
};
// Every parameter here carries a value. compute_betweenness_centrality reads them in order as u64,
// u64, boolean and u64.
constexpr Param kBetweennessParams[] = {{"sample_size", uint64_t{200}},
                                        {"seed", uint64_t{42}},
                                        {"adaptive", true},
                                        {"max_nodes", uint64_t{10000}}};

// These indices are named because read_map takes the index explicitly and passes it on to
// name_failure. The other reads use literal indices.
constexpr size_t kCompositionIndex = 2;
constexpr size_t kOppositesIndex = 3;

// The two map arguments are required, so the binder has always given them.
template <class Map, class Convert>
bool read_map(const ArgReader& in, size_t index, Map& out, Convert convert) {
  // in.any gives the raw object. Only when the converter rejects it does name_failure attach the
  // parameter's name to the error.
  if (convert(in.any(index), out)) return true;
  in.name_failure(index);
  return false;
}

PyObject* predict_causal(PyObject* self, const ArgReader& in) {
  SharedBorrow borrow(self);
  std::string_view entity_id;
  std::unordered_set<std::string> causal_predicates;
  PredicateComposition composition;
  PredicateOpposites opposites;
  uint64_t max_intermediaries = 0;
  uint64_t min_paths = 0;
  uint64_t hub_max_claims = 0;
  // Arguments convert in position order. composition goes through to_predicate_composition and
  // opposites through to_text_map, and the first failure ends the chain.
  if (!borrow || !in.text(0, entity_id) || !in.text_set(1, causal_predicates) ||
      !read_map(in, kCompositionIndex, composition, to_predicate_composition) ||
      !read_map(in, kOppositesIndex, opposites, to_text_map) || !in.u64(4, max_intermediaries) ||
      !in.u64(5, min_paths) || !in.u64(6, hub_max_claims)) {
    return nullptr;
  }
  // Unlike betweenness, this call keeps the interpreter lock for its whole run.
  return predictions_to_list(borrow.store().predict_causal(entity_id, causal_predicates,
                                                           composition, opposites,
                                                           max_intermediaries, min_paths,
                                                           hub_max_claims));
}

PyObject* compute_betweenness_centrality(PyObject* self, const ArgReader& in) {
  SharedBorrow borrow(self);
  uint64_t sample_size = 0;
  uint64_t seed = 0;
  bool adaptive = false;
  uint64_t max_nodes = 0;
  if (!borrow || !in.u64(0, sample_size) || !in.u64(1, seed) || !in.boolean(2, adaptive) ||
      !in.u64(3, max_nodes)) {
    return nullptr;
  }
  // The reference is bound under the lock, so the lambda below uses only the store and four plain
  // values, none of them Python objects.
  const Store& store = borrow.store();
  return scores_to_dict(without_gil([&] {
    return store.compute_betweenness_centrality(sample_size, seed, adaptive, max_nodes);
  }));
}

constexpr MethodKind kInstance = MethodKind::Instance;

}  // namespace

const MethodRow kPredictCausal{
    "predict_causal", kInstance, bound_method<kPredictCausal, predict_causal>,
    kPredictCausalParams,
    "Kova-native causal composition prediction. Performs the full 2-hop BFS\n"
    "with predicate composition, hub-skip, and contradictory leg filter entirely\n"
    "in Kova. Returns list of (target_id, predicate, supporting, opposing, is_gap, "
    "intermediaries)."};
const MethodRow kComputeBetweennessCentrality{
    "compute_betweenness_centrality", kInstance,
    bound_method<kComputeBetweennessCentrality, compute_betweenness_centrality>,
    kBetweennessParams, "Brandes betweenness centrality computed entirely in Kova."};

}  // namespace quorix::py

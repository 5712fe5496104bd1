// The graph walks of KovaStore: neighbors, bfs_claims, path_exists,
// transitive_closure, outgoing_causal_edges and get_adjacency_list. All take
// the shared borrow and none can fail in the store. bfs_claims, path_exists
// and transitive_closure may walk much of the graph, so they release the
// interpreter lock around the store call; their arguments (the predicate set
// included) are converted before and their results built after.
#include <Python.h>

#include <string>
#include <unordered_set>

#include "borrow.h"
#include "convert_claim.h"
#include "convert_graph.h"
#include "gil.h"
#include "method_call.h"

namespace quorix::py {
namespace {

using PredicateSet = std::unordered_set<std::string>;

// Each table lists parameters in the order the method reads them. The index given to in.text or
// in.u64 is the position here, so reordering a row without changing the reads binds the wrong
// argument.
constexpr Param kEntityIdParams[] = {{"entity_id"}};
// Here max_depth carries the value 2 beside its name, and path_exists below carries 3.
// transitive_closure's max_depth carries none.
constexpr Param kBfsClaimsParams[] = {{"entity_id"}, {"max_depth", uint64_t{2}}};
constexpr Param kPathExistsParams[] = {
    {"entity_a"}, {"entity_b"}, {"max_depth", uint64_t{3}}};
constexpr Param kTransitiveClosureParams[] = {
    {"entity_id"}, {"causal_predicates"}, {"max_depth"}};
constexpr Param kOutgoingCausalEdgesParams[] = {{"entity_id"}, {"causal_predicates"}};

PyObject* neighbors(PyObject* self, const ArgReader& in) {
  SharedBorrow borrow(self);
  std::string_view entity_id;
  // The borrow is tested first, and || stops at the first failure, so a failed borrow returns null
  // before any argument is converted.
  if (!borrow || !in.text(0, entity_id)) return nullptr;
  // The call runs with the interpreter lock held, and texts_to_list turns the returned texts into
  // a list.
  return texts_to_list(borrow.store().neighbors(entity_id));
}

PyObject* bfs_claims(PyObject* self, const ArgReader& in) {
  SharedBorrow borrow(self);
  std::string_view entity_id;
  uint64_t max_depth = 0;
  if (!borrow || !in.text(0, entity_id) || !in.u64(1, max_depth)) return nullptr;
  // The reference is taken while the lock is still held. Inside without_gil the lambda touches
  // only the store and the converted locals, never a Python object, and it must stay that way
  // because no Python object may be used without the lock.
  const Store& store = borrow.store();
  return claims_at_depth_to_list(
      without_gil([&] { return store.bfs_claims_rows(entity_id, max_depth); }));
}

PyObject* path_exists(PyObject* self, const ArgReader& in) {
  SharedBorrow borrow(self);
  std::string_view entity_a;
  std::string_view entity_b;
  uint64_t max_depth = 0;
  if (!borrow || !in.text(0, entity_a) || !in.text(1, entity_b) || !in.u64(2, max_depth)) {
    return nullptr;
  }
  const Store& store = borrow.store();
  // PyBool_FromLong maps the store's answer to True or False, and the lock is held again before it
  // runs.
  return PyBool_FromLong(
      without_gil([&] { return store.path_exists(entity_a, entity_b, max_depth); }));
}

PyObject* transitive_closure(PyObject* self, const ArgReader& in) {
  SharedBorrow borrow(self);
  std::string_view entity_id;
  // The set owns std::string copies of the predicate names, so after conversion the store call
  // reads them without touching any Python object.
  PredicateSet causal_predicates;
  uint64_t max_depth = 0;
  if (!borrow || !in.text(0, entity_id) || !in.text_set(1, causal_predicates) ||
      !in.u64(2, max_depth)) {
    return nullptr;
  }
  const Store& store = borrow.store();
  return closure_to_list(without_gil(
      [&] { return store.transitive_closure(entity_id, causal_predicates, max_depth); }));
}

PyObject* outgoing_causal_edges(PyObject* self, const ArgReader& in) {
  SharedBorrow borrow(self);
  std::string_view entity_id;
  PredicateSet causal_predicates;
  if (!borrow || !in.text(0, entity_id) || !in.text_set(1, causal_predicates)) return nullptr;
  // This takes the same inputs as transitive_closure but stays under the interpreter lock, since
  // it looks only at the entity's own outgoing edges.
  return causal_edges_to_list(borrow.store().outgoing_causal_edges(entity_id, causal_predicates));
}

// It is registered with plain_method and no parameter table, so it takes no arguments and receives
// no ArgReader.
PyObject* get_adjacency_list(PyObject* self) {
  SharedBorrow borrow(self);
  if (!borrow) return nullptr;
  return adjacency_to_dict(borrow.store().get_adjacency_list());
}

constexpr MethodKind kInstance = MethodKind::Instance;

}  // namespace

// Each row gives the name, the kind, the trampoline, the parameter table and the docstring.
// bound_method takes the row itself as a template argument, along with the function it calls.
const MethodRow kNeighbors{
    "neighbors", kInstance, bound_method<kNeighbors, neighbors>, kEntityIdParams,
    "Get neighbor entity IDs from adjacency index \xE2\x80\x94 no claim materialization."};
const MethodRow kBfsClaims{"bfs_claims", kInstance, bound_method<kBfsClaims, bfs_claims>,
                           kBfsClaimsParams, ""};
const MethodRow kPathExists{"path_exists", kInstance, bound_method<kPathExists, path_exists>,
                            kPathExistsParams, ""};
const MethodRow kTransitiveClosure{
    "transitive_closure", kInstance, bound_method<kTransitiveClosure, transitive_closure>,
    kTransitiveClosureParams,
    "Compute transitive closure over causal predicates.\n"
    "Returns list of (target_entity_id, composed_predicate, depth, confidence)."};
const MethodRow kOutgoingCausalEdges{
    "outgoing_causal_edges", kInstance,
    bound_method<kOutgoingCausalEdges, outgoing_causal_edges>, kOutgoingCausalEdgesParams,
    "Get outgoing causal edges for an entity \xE2\x80\x94 lightweight, returns\n"
    "list of (target_entity_id, predicate_id, confidence) tuples.\n"
    "Only returns claims where entity_id is the SUBJECT and predicate is causal."};
const MethodRow kGetAdjacencyList{"get_adjacency_list", kInstance,
                                  plain_method<get_adjacency_list>, ""};

}  // namespace quorix::py

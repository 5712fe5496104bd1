// The claim queries of KovaStore. Each takes the shared borrow, converts its
// arguments, makes one Store call and converts the result; a store query has
// no error result. claims_for, claims_for_with_inverse and claims_in_range
// release the interpreter lock around the store call, since they may read a
// large part of the database; result dicts are built once the lock is back,
// still under the borrow, since rows may point into the store.
#include <Python.h>

#include <optional>

#include "borrow.h"
#include "convert_claim.h"
#include "gil.h"
#include "method_call.h"

namespace quorix::py {
namespace {

// Each Param table lists a method's arguments in position order, and that position is the index
// the method passes to its ArgReader calls, so claim_id is read with index 0. An entry with a
// second value supplies that argument's default when it is omitted.
constexpr Param kClaimIdParams[] = {{"claim_id"}};
constexpr Param kContentIdParams[] = {{"content_id"}};
constexpr Param kSourceIdParams[] = {{"source_id"}};
constexpr Param kPredicateIdParams[] = {{"predicate_id"}};
// Both offset and limit default to 0 when omitted; all_claims passes them on to Store::all_claims
// unchanged.
constexpr Param kAllClaimsParams[] = {{"offset", uint64_t{0}}, {"limit", uint64_t{0}}};
// The two filters default to None and are read with optional_text into std::optional values.
// min_confidence and limit default to 0.0 and 0, so claims_for can be called with entity_id alone.
constexpr Param kClaimsForParams[] = {{"entity_id"},
                                      {"predicate_type", kNoneDefault},
                                      {"source_type", kNoneDefault},
                                      {"min_confidence", 0.0},
                                      {"limit", uint64_t{0}}};
// Unlike claims_for, every argument here is required: there are no defaults, and include_inverse
// takes the place of limit.
constexpr Param kClaimsForWithInverseParams[] = {
    {"entity_id"}, {"predicate_type"}, {"source_type"}, {"min_confidence"}, {"include_inverse"}};
constexpr Param kRangeParams[] = {{"min_ts"}, {"max_ts"}};
constexpr Param kMostRecentParams[] = {{"n"}};

// The claims listed under one text key by `query`.
template <ClaimRows (Store::*query)(std::string_view) const>
PyObject* claims_by_key(PyObject* self, const ArgReader& in) {
  // The borrow is destroyed only when the function returns, which is after claim_rows_to_list has
  // finished. The conversion therefore still runs under the shared borrow.
  SharedBorrow borrow(self);
  std::string_view key;
  if (!borrow || !in.text(0, key)) return nullptr;
  // The ClaimRows temporary returned by the member-function pointer lives until the end of this
  // full expression, so the converter reads it before it is destroyed. One body serves
  // claims_by_content_id, claims_by_source_id and claims_by_predicate_id.
  return claim_rows_to_list((borrow.store().*query)(key));
}

PyObject* claim_exists(PyObject* self, const ArgReader& in) {
  SharedBorrow borrow(self);
  std::string_view claim_id;
  if (!borrow || !in.text(0, claim_id)) return nullptr;
  // PyBool_FromLong turns any nonzero value into True and zero into False.
  return PyBool_FromLong(borrow.store().claim_exists(claim_id));
}

PyObject* get_claim(PyObject* self, const ArgReader& in) {
  SharedBorrow borrow(self);
  std::string_view claim_id;
  if (!borrow || !in.text(0, claim_id)) return nullptr;
  std::optional<Claim> claim = borrow.store().get_claim(claim_id);
  // A claim that is not found is not an error: the empty optional becomes None.
  if (!claim) Py_RETURN_NONE;
  return claim_to_dict(*claim);
}

// The lambda below captures its arguments by reference. The string views and the Store reference
// are used only while without_gil runs the lambda, and without_gil returns the lambda's result to
// this function.
PyObject* claims_for_body(const Store& store, std::string_view entity_id,
                          std::optional<std::string_view> predicate_type,
                          std::optional<std::string_view> source_type, double min_confidence,
                          uint64_t limit) {
  // This result goes through the row converter, claim_rows_to_list. claims_for_with_inverse_body
  // uses claims_to_list instead.
  return claim_rows_to_list(without_gil([&] {
    return store.claims_for_rows(entity_id, predicate_type, source_type, min_confidence,
                                    limit);
  }));
}

PyObject* claims_for_with_inverse_body(const Store& store, std::string_view entity_id,
                                       std::optional<std::string_view> predicate_type,
                                       std::optional<std::string_view> source_type,
                                       double min_confidence, bool include_inverse) {
  // claims_to_list is the same converter that all_claims and most_recent_claims use, not the row
  // converter used by claims_for.
  return claims_to_list(without_gil([&] {
    return store.claims_for_with_inverse(entity_id, predicate_type, source_type, min_confidence,
                                         include_inverse);
  }));
}

PyObject* claims_for(PyObject* self, const ArgReader& in) {
  SharedBorrow borrow(self);
  std::string_view entity_id;
  std::optional<std::string_view> predicate_type;
  std::optional<std::string_view> source_type;
  double min_confidence = 0.0;
  uint64_t limit = 0;
  // The readers run left to right and stop at the first one that fails. A borrow that cannot be
  // taken skips argument reading altogether.
  if (!borrow || !in.text(0, entity_id) || !in.optional_text(1, predicate_type) ||
      !in.optional_text(2, source_type) || !in.f64(3, min_confidence) || !in.u64(4, limit)) {
    return nullptr;
  }
  // The store reference comes from the shared borrow, which this frame holds until the body has
  // returned and the list is built.
  return claims_for_body(borrow.store(), entity_id, predicate_type, source_type, min_confidence,
                         limit);
}

PyObject* claims_for_with_inverse(PyObject* self, const ArgReader& in) {
  SharedBorrow borrow(self);
  std::string_view entity_id;
  std::optional<std::string_view> predicate_type;
  std::optional<std::string_view> source_type;
  double min_confidence = 0.0;
  bool include_inverse = false;
  // include_inverse is read with in.boolean and passed through unchanged, together with the same
  // two optional filters that claims_for reads.
  if (!borrow || !in.text(0, entity_id) || !in.optional_text(1, predicate_type) ||
      !in.optional_text(2, source_type) || !in.f64(3, min_confidence) ||
      !in.boolean(4, include_inverse)) {
    return nullptr;
  }
  return claims_for_with_inverse_body(borrow.store(), entity_id, predicate_type, source_type,
                                      min_confidence, include_inverse);
}

PyObject* corroboration_count(PyObject* self, const ArgReader& in) {
  SharedBorrow borrow(self);
  std::string_view content_id;
  if (!borrow || !in.text(0, content_id)) return nullptr;
  return PyLong_FromUnsignedLong(borrow.store().corroboration_count(content_id));
}

PyObject* get_claim_provenance_chain(PyObject* self, const ArgReader& in) {
  SharedBorrow borrow(self);
  std::string_view claim_id;
  if (!borrow || !in.text(0, claim_id)) return nullptr;
  // The store's list of texts becomes a Python list in the order the store returns it.
  return texts_to_list(borrow.store().get_claim_provenance_chain(claim_id));
}

PyObject* all_claims(PyObject* self, const ArgReader& in) {
  SharedBorrow borrow(self);
  uint64_t offset = 0;
  uint64_t limit = 0;
  if (!borrow || !in.u64(0, offset) || !in.u64(1, limit)) return nullptr;
  // offset and limit go to the store without any checks here, and this call keeps the interpreter
  // lock for its whole length.
  return claims_to_list(borrow.store().all_claims(offset, limit));
}

// This body takes only self because it is registered through plain_method, so it has no ArgReader
// and no Param table.
PyObject* count_claims(PyObject* self) {
  SharedBorrow borrow(self);
  if (!borrow) return nullptr;
  return PyLong_FromUnsignedLongLong(borrow.store().count_claims());
}

PyObject* claims_in_range(PyObject* self, const ArgReader& in) {
  SharedBorrow borrow(self);
  int64_t min_ts = 0;
  int64_t max_ts = 0;
  // No order between min_ts and max_ts is enforced here: a range given as max before min reaches
  // the store as is.
  if (!borrow || !in.i64(0, min_ts) || !in.i64(1, max_ts)) return nullptr;
  const Store& store = borrow.store();
  // The lambda captures the store and both bounds by reference, and all of them outlive the call
  // to without_gil.
  return claim_rows_to_list(
      without_gil([&] { return store.claims_in_range_rows(min_ts, max_ts); }));
}

PyObject* most_recent_claims(PyObject* self, const ArgReader& in) {
  SharedBorrow borrow(self);
  uint64_t n = 0;
  if (!borrow || !in.u64(0, n)) return nullptr;
  return claims_to_list(borrow.store().most_recent_claims(n));
}

constexpr MethodKind kInstance = MethodKind::Instance;

}  // namespace

// An empty final string gives the method no doc text. kClaimExists, kGetClaim and
// kGetClaimProvenanceChain all share kClaimIdParams.
const MethodRow kClaimExists{"claim_exists", kInstance, bound_method<kClaimExists, claim_exists>,
                             kClaimIdParams, ""};
const MethodRow kGetClaim{"get_claim", kInstance, bound_method<kGetClaim, get_claim>,
                          kClaimIdParams, "Get a single claim by ID. Returns None if not found."};
// The three by-key methods are instantiations of claims_by_key, each bound to a different Store
// member.
const MethodRow kClaimsByContentId{
    "claims_by_content_id", kInstance,
    bound_method<kClaimsByContentId, claims_by_key<&Store::claims_by_content_id_rows>>,
    kContentIdParams, ""};
const MethodRow kClaimsFor{"claims_for", kInstance, bound_method<kClaimsFor, claims_for>,
                           kClaimsForParams, ""};
const MethodRow kClaimsForWithInverse{
    "claims_for_with_inverse", kInstance,
    bound_method<kClaimsForWithInverse, claims_for_with_inverse>, kClaimsForWithInverseParams,
    "Get claims for an entity, optionally including inverse-derived claims."};
const MethodRow kCorroborationCount{"corroboration_count", kInstance,
                                    bound_method<kCorroborationCount, corroboration_count>,
                                    kContentIdParams, "Get corroboration count for a content_id."};
const MethodRow kGetClaimProvenanceChain{
    "get_claim_provenance_chain", kInstance,
    bound_method<kGetClaimProvenanceChain, get_claim_provenance_chain>, kClaimIdParams, ""};
const MethodRow kAllClaims{"all_claims", kInstance, bound_method<kAllClaims, all_claims>,
                           kAllClaimsParams, ""};
// count_claims is registered with plain_method and no Param table, so it accepts no arguments.
const MethodRow kCountClaims{"count_claims", kInstance, plain_method<count_claims>, ""};
const MethodRow kClaimsBySourceId{
    "claims_by_source_id", kInstance,
    bound_method<kClaimsBySourceId, claims_by_key<&Store::claims_by_source_id_rows>>, kSourceIdParams,
    ""};
const MethodRow kClaimsByPredicateId{
    "claims_by_predicate_id", kInstance,
    bound_method<kClaimsByPredicateId, claims_by_key<&Store::claims_by_predicate_id_rows>>,
    kPredicateIdParams, ""};
const MethodRow kClaimsInRange{"claims_in_range", kInstance,
                               bound_method<kClaimsInRange, claims_in_range>, kRangeParams, ""};
const MethodRow kMostRecentClaims{"most_recent_claims", kInstance,
                                  bound_method<kMostRecentClaims, most_recent_claims>,
                                  kMostRecentParams, ""};

}  // namespace quorix::py

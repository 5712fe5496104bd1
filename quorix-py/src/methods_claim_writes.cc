// The claim writes of KovaStore: insert_claim, insert_claims_batch,
// retract_claim, retract_source, update_claim_status and
// update_claim_status_batch. Each takes the exclusive borrow.
//
// insert_claims_batch converts the whole list with the interpreter lock held
// (one bad item writes nothing), then writes it in one store call with the
// lock released.
//
// Two status-word parses exist on purpose: update_claim_status hands the
// word to the store, which knows ten words and puts its read-only guard
// first; update_claim_status_batch parses every word here first, against
// six words, so a bad word raises ValueError before anything is written.
#include <Python.h>

#include <string>
#include <utility>
#include <vector>

#include "arg_convert.h"
#include "borrow.h"
#include "convert_claim.h"
#include "gil.h"
#include "method_call.h"
#include "model/base/nul_text.h"
#include "model/records/status_words.h"
#include "model/text/normalize.h"
#include "py_ref.h"

namespace quorix::py {
namespace {

// Each table names the arguments in the order the ArgReader indices use; none of these write
// methods has a default.
constexpr Param kClaimParams[] = {{"claim"}};
constexpr Param kClaimsParams[] = {{"claims"}};
constexpr Param kClaimIdParams[] = {{"claim_id"}};
constexpr Param kSourceIdParams[] = {{"source_id"}};
constexpr Param kStatusParams[] = {{"claim_id"}, {"status"}};
constexpr Param kUpdatesParams[] = {{"updates"}};

using StatusWordPair = std::pair<std::string, std::string>;

// A sequence (not a str) of 2-tuples of str.
bool to_status_word_pairs(PyObject* value, std::vector<StatusWordPair>& out) {
  // A str is itself a sequence, so it must be rejected before PySequence_Check; otherwise each of
  // its characters would be iterated and then fail the tuple check.
  if (PyUnicode_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    return false;
  }
  if (!PySequence_Check(value)) {
    set_cannot_convert(value, "Sequence");
    return false;
  }
  // PyRef::steal takes ownership of the new iterator reference. A null result means
  // PyObject_GetIter failed, and this returns false.
  PyRef iterator = PyRef::steal(PyObject_GetIter(value));
  if (!iterator) return false;
  std::vector<StatusWordPair> pairs;
  // PyIter_Next returns null both at the end of the iteration and on error, so the loop stops in
  // either case. The PyErr_Occurred check after the loop tells the two apart.
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    if (!PyTuple_Check(item.get())) {
      set_cannot_convert(item.get(), "PyTuple");
      return false;
    }
    // For example, the item ("c1", "active", "x") raises TypeError "expected tuple of length 2,
    // but got tuple of length 3".
    if (PyTuple_GET_SIZE(item.get()) != 2) {
      PyErr_Format(PyExc_TypeError, "expected tuple of length 2, but got tuple of length %zd",
                   PyTuple_GET_SIZE(item.get()));
      return false;
    }
    // The slot is added before its texts are read. On any failure, pairs is a local that is
    // discarded and out is left untouched.
    StatusWordPair& pair = pairs.emplace_back();
    // PyTuple_GET_ITEM yields borrowed references, which stay valid while item holds the tuple.
    if (!to_text(PyTuple_GET_ITEM(item.get(), 0), pair.first) ||
        !to_text(PyTuple_GET_ITEM(item.get(), 1), pair.second)) {
      return false;
    }
  }
  if (PyErr_Occurred()) return false;
  // The caller's vector is replaced only after every item has converted.
  out = std::move(pairs);
  return true;
}

// The six words update_claim_status_batch accepts, after full lower-casing.
bool parse_batch_status(std::string_view word, ClaimStatus& out) {
  // The shared status-word table marks with batch_accepts the six words this path takes. A word
  // that is found but lacks the flag gets the same ValueError as an unknown word.
  const StatusWord* known = find_status_word(word);
  if (known && known->batch_accepts) {
    out = known->status;
    return true;
  }
  // NULs are escaped because %s stops at the first NUL byte. For example, the word "Bogus" gives
  // "Unknown claim status: bogus".
  PyErr_Format(PyExc_ValueError, "Unknown claim status: %s",
               escape_nul(lowercase_full(word)).c_str());
  return false;
}

PyObject* insert_claim(PyObject* self, const ArgReader& in) {
  ExclusiveBorrow borrow(self);
  if (!borrow) return nullptr;
  Claim claim;
  // The whole argument is converted first, so a conversion error returns before the store is
  // touched.
  if (!claim_from_py(in.any(0), claim)) return nullptr;
  return PyBool_FromLong(borrow.store().insert_claim(std::move(claim)));
}

PyObject* insert_claims_batch(PyObject* self, const ArgReader& in) {
  ExclusiveBorrow borrow(self);
  PyObject* list = nullptr;
  if (!borrow || !in.list(0, list)) return nullptr;
  // Reading a claim runs Python code that may shrink or grow the list: stop
  // at its current end, and never read what was added meanwhile.
  const Py_ssize_t initial_size = PyList_GET_SIZE(list);
  std::vector<Claim> claims;
  claims.reserve(static_cast<std::size_t>(initial_size));
  // Both bounds are checked on every step. For example, if the list starts with 5 items and
  // reading item 1 shrinks it to 2, the loop stops at i = 2 and items 2 to 4 are never read.
  for (Py_ssize_t i = 0; i < initial_size && i < PyList_GET_SIZE(list); ++i) {
    // The item is held through a PyRef while claim_from_py runs Python code that may remove it
    // from the list.
    PyRef item = PyRef::borrow(PyList_GET_ITEM(list, i));
    // emplace_back default-constructs the slot and fills it in place. On failure, the partly
    // filled vector is dropped and nothing is written.
    if (!claim_from_py(item.get(), claims.emplace_back())) return nullptr;
  }
  Store& store = borrow.store();
  // The vector is moved into the store call inside the lambda, so claims must not be used after
  // this line.
  const uint64_t inserted =
      without_gil([&] { return store.insert_claims_batch(std::move(claims)); });
  return PyLong_FromUnsignedLongLong(inserted);
}

PyObject* retract_claim(PyObject* self, const ArgReader& in) {
  ExclusiveBorrow borrow(self);
  std::string_view claim_id;
  if (!borrow || !in.text(0, claim_id)) return nullptr;
  StoreResult<bool> retracted = borrow.store().retract_claim(claim_id);
  // A store error becomes RuntimeError. A missing claim is not an error but the value False.
  if (!retracted) {
    raise_store_error(PyExc_RuntimeError, retracted.error());
    return nullptr;
  }
  return PyBool_FromLong(*retracted);
}

PyObject* retract_source(PyObject* self, const ArgReader& in) {
  ExclusiveBorrow borrow(self);
  std::string_view source_id;
  if (!borrow || !in.text(0, source_id)) return nullptr;
  StoreResult<std::vector<std::string>> retracted = borrow.store().retract_source(source_id);
  // As with retract_claim, only a store error raises; the ids come back as a Python list of str.
  if (!retracted) {
    raise_store_error(PyExc_RuntimeError, retracted.error());
    return nullptr;
  }
  return texts_to_list(*retracted);
}

PyObject* update_claim_status(PyObject* self, const ArgReader& in) {
  ExclusiveBorrow borrow(self);
  std::string_view claim_id;
  std::string_view status;
  if (!borrow || !in.text(0, claim_id) || !in.text(1, status)) return nullptr;
  // Any store error becomes RuntimeError here, unlike the ValueError that the batch path raises
  // itself for an unknown word.
  StoreResult<bool> updated = borrow.store().update_claim_status(claim_id, status);
  if (!updated) {
    raise_store_error(PyExc_RuntimeError, updated.error());
    return nullptr;
  }
  return PyBool_FromLong(*updated);
}

PyObject* update_claim_status_batch(PyObject* self, const ArgReader& in) {
  ExclusiveBorrow borrow(self);
  if (!borrow) return nullptr;
  std::vector<StatusWordPair> words;
  // The raw argument is converted by to_status_word_pairs, not by an ArgReader method, so
  // name_failure(0) is called afterwards to tie the error to the updates argument.
  if (!to_status_word_pairs(in.any(0), words)) {
    in.name_failure(0);
    return nullptr;
  }
  std::vector<ClaimStatusUpdate> updates;
  updates.reserve(words.size());
  // The structured binding is by reference, so each claim id string is moved into its update
  // instead of being copied.
  for (auto& [claim_id, word] : words) {
    ClaimStatus status;
    // The first bad word stops the loop with nothing written. For example, [("c1", "active"),
    // ("c2", "bogus")] raises ValueError and leaves c1 unchanged.
    if (!parse_batch_status(word, status)) return nullptr;
    updates.emplace_back(std::move(claim_id), status);
  }
  // The whole vector goes to the store in one call, and its error branch raises RuntimeError in
  // the same way as the single update.
  StoreResult<uint64_t> updated = borrow.store().update_claim_status_batch(std::move(updates));
  if (!updated) {
    raise_store_error(PyExc_RuntimeError, updated.error());
    return nullptr;
  }
  return PyLong_FromUnsignedLongLong(*updated);
}

constexpr MethodKind kInstance = MethodKind::Instance;

}  // namespace

const MethodRow kInsertClaim{"insert_claim", kInstance, bound_method<kInsertClaim, insert_claim>,
                             kClaimParams, ""};
const MethodRow kInsertClaimsBatch{
    "insert_claims_batch", kInstance, bound_method<kInsertClaimsBatch, insert_claims_batch>,
    kClaimsParams,
    "Batch insert multiple claims in a single LMDB transaction.\n"
    "Accepts a list of Python Claim objects (same format as insert_claim).\n"
    "Returns the number of claims inserted."};
const MethodRow kRetractClaim{"retract_claim", kInstance,
                              bound_method<kRetractClaim, retract_claim>, kClaimIdParams,
                              "Retract a claim by ID (set status to Tombstoned).\n"
                              "Returns True if the claim existed, False otherwise."};
const MethodRow kRetractSource{
    "retract_source", kInstance, bound_method<kRetractSource, retract_source>, kSourceIdParams,
    "Retract all claims from a source. Returns list of retracted claim IDs."};
const MethodRow kUpdateClaimStatus{
    "update_claim_status", kInstance, bound_method<kUpdateClaimStatus, update_claim_status>,
    kStatusParams,
    "Update the status of a claim by string name.\n"
    "Accepted values: \"active\", \"archived\", \"tombstoned\"/\"retracted\", "
    "\"provenance_degraded\"/\"degraded\"."};
const MethodRow kUpdateClaimStatusBatch{
    "update_claim_status_batch", kInstance,
    bound_method<kUpdateClaimStatusBatch, update_claim_status_batch>, kUpdatesParams,
    "Batch-update claim statuses. Each element is (claim_id, status_string).\n"
    "Returns the number of claims actually updated."};

}  // namespace quorix::py

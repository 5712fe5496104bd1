// Conversions between Python objects and claim and entity records.
//
// claim_from_py reads a duck-typed claim object through attribute reads
// only, in a fixed order, and stops at the first failure (the read's own
// exception, a conversion error, or ValueError "invalid payload JSON: ..." /
// "invalid claim status: ..."). Optional fields (display names, the
// optional provenance texts, chain, labels, namespace, expires_at) fall back
// to their defaults on a value of the wrong kind. Payload data of plain
// built-in types converts straight to its JSON value (py_json_value.h);
// other data goes through json.dumps and the store's strict JSON parser,
// which give the same value.
//
// extract_external_ids is lenient: a str-to-str dict as it is; another dict
// item by item, str() of each value, skipping items that fail; anything else
// is empty. str() runs Python code that may change the dict: that is a fault
// (BindingFault "dictionary changed size during iteration" or "dictionary
// keys changed during iteration"), never a read of freed memory.
//
// claim_to_dict and entity_to_dict build new dicts of fixed key order. The
// list conversions build claim dicts from Claims or, for the queries that
// answer rows, straight from LMDB's stored record bytes or from the
// in-memory store's own claims; within one list a value that repeats from
// one claim to the next (entity ids and names, types, sources, chain links,
// namespace, status) is one shared str.
#pragma once

#include <Python.h>

#include <string>
#include <vector>

#include "model/records/claim.h"
#include "model/records/entity.h"
#include "store/store.h"

namespace quorix::py {

// Fills `out`, a default Claim, in place (a batch converts straight into its
// vector); false with a Python exception set on failure.
bool claim_from_py(PyObject* claim, Claim& out);

TextMap extract_external_ids(PyObject* value);

// New references; null with a Python exception set on failure.
PyObject* claim_to_dict(const Claim& claim);
PyObject* entity_to_dict(const EntityView& entity);
// A new list of str.
PyObject* texts_to_list(const std::vector<std::string>& texts);
// A list of claim dicts in the given order; each claim is released as soon
// as it is converted. Never a partial list.
PyObject* claims_to_list(std::vector<Claim> claims);
// The same from a query's rows: records are read without building a Claim,
// in-memory claims without copying them (the caller still holds its borrow,
// which keeps writers out).
PyObject* claim_rows_to_list(const ClaimRows& rows);
// bfs_claims rows as (claim dict, depth) tuples, in order; LMDB's claims are
// released as soon as they are converted.
PyObject* claims_at_depth_to_list(ClaimAtDepthRows rows);
// A list of entity dicts in the given order. Never a partial list.
PyObject* entities_to_list(const std::vector<EntityView>& entities);

}  // namespace quorix::py

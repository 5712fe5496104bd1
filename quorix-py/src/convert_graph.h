// Results of the alias and graph queries as new Python objects: id sets,
// closure rows as (target,
// predicate, depth, confidence), causal edges as (target, predicate,
// confidence), and the adjacency list as a dict of sets. Rows keep the
// store's order. Each returns a new reference, or null with the Python
// exception set and nothing partial left behind.
#pragma once

#include <Python.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "store/store.h"

namespace quorix::py {

PyObject* texts_to_set(const std::unordered_set<std::string>& texts);
PyObject* closure_to_list(const std::vector<ClosureEntry>& rows);
PyObject* causal_edges_to_list(const std::vector<CausalEdge>& edges);
PyObject* adjacency_to_dict(const AdjacencyList& adjacency);

}  // namespace quorix::py

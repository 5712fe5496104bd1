// Conversions of the graph analytics: the composition map argument of
// predict_causal in, prediction rows and betweenness scores out.
//
// to_predicate_composition takes a dict (or subclass) whose keys are tuples
// (or subclasses) of two str and whose values are str; it fails with the
// binding's conversion TypeError, or with ValueError "expected tuple of
// length 2, but got tuple of length <n>" for a key of another length. The
// first bad entry ends it. The result functions return a new reference, or
// null with the Python exception set and nothing partial left behind.
#pragma once

#include <Python.h>

#include <vector>

#include "graph/betweenness.h"
#include "graph/predict_causal.h"

namespace quorix::py {

bool to_predicate_composition(PyObject* value, PredicateComposition& out);
// (target_id, predicate, supporting, opposing, is_gap, intermediaries) per row.
PyObject* predictions_to_list(const std::vector<CausalPrediction>& rows);
// {entity id: score}.
PyObject* scores_to_dict(const BetweennessScores& scores);

}  // namespace quorix::py

// Results of the counter analytics and of stats as new Python objects:
// count maps as {str: int}, per-entity rows, contradictions and gaps as
// tuples in the record's field order, and the stats dict. Lists keep the
// store's order; dicts follow the map's. Each returns a new reference, or
// null with the Python exception set and nothing partial left behind.
#pragma once

#include <Python.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "model/answers/analytics_rows.h"

namespace quorix::py {

PyObject* counts_to_dict(const CountMap& counts);
// (predicate_id, count) per row.
PyObject* predicate_counts_to_list(const std::vector<PredicateCount>& rows);
// (source_id, count, avg_confidence) per row.
PyObject* source_counts_to_list(const std::vector<SourceCount>& rows);
// (subject_id, object_id, count_a, count_b, avg_conf_a, avg_conf_b) per row.
PyObject* contradictions_to_list(const std::vector<Contradiction>& rows);
// (entity_id, [missing predicate ids]) per row.
PyObject* gaps_to_list(const std::vector<EntityGap>& rows);
// The keys "total_claims", "entity_count", "entity_types",
// "predicate_types", "source_types", "reader_slots_used" and
// "reader_slots_max", inserted in that order.
PyObject* stats_to_dict(const StoreStats& stats, std::pair<uint32_t, uint32_t> reader_slots);

}  // namespace quorix::py

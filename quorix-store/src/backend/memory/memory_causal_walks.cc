// Causal walks: the outgoing causal edges of one entity, and the transitive
// closure that chains them breadth first. Edges follow claim positions, so
// a closure's result order does not depend on any hash order.
//
// The closure walks entity numbers: its visited set and queue hold numbers,
// its predicates are views of the stored claims' predicate ids, and only
// the rows it reports are copied into texts.
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>

#include "backend/memory/memory_backend.h"
#include "claim_log/number_set.h"
#include "model/aliases/alias_lookup.h"
#include "model/answers/causal_closure.h"
#include "model/text/normalize.h"

namespace quorix {
namespace {

using EntityNumber = ClaimLog::EntityNumber;

// The entity whose edges outgoing_causal_edges(id) reads: the one stored
// under the id's normal form, or none.
std::optional<EntityNumber> causal_subject(const ClaimLog& log, std::string_view entity_id) {
  if (is_normalized_entity_id(entity_id)) return log.entity_number(entity_id);
  return log.entity_number(normalize_entity_id(entity_id));
}

// The same for a stored entity, without a lookup when its id is in normal
// form already.
std::optional<EntityNumber> causal_subject(const ClaimLog& log, EntityNumber entity) {
  const std::string& entity_id = log.entity_id(entity);
  if (is_normalized_entity_id(entity_id)) return entity;
  return log.entity_number(normalize_entity_id(entity_id));
}

// Calls emit(object number, claim) for each visible claim with the subject
// and a predicate of the set, in position order.
template <typename Emit>
void for_each_causal_edge(const MemoryBackend& backend, std::optional<EntityNumber> subject,
                          const std::unordered_set<std::string>& causal_predicates, Emit&& emit) {
  if (!subject || causal_predicates.empty()) return;
  const ClaimLog& log = backend.claim_log;
  for (const uint64_t position : log.entity_positions(*subject)) {
    // The number test first: it spares reading the claims where the entity
    // is the object.
    const ClaimLog::Endpoints ends = log.endpoints(position);
    if (ends.subject != *subject) continue;
    const Claim& claim = log.entries()[position];
    if (!causal_predicates.contains(claim.predicate.id) || !backend.claim_visible(claim)) continue;
    emit(ends.object, claim);
  }
}

}  // namespace

std::vector<CausalEdge> MemoryBackend::outgoing_causal_edges(
    std::string_view entity_id, const std::unordered_set<std::string>& causal_predicates) const {
  std::vector<CausalEdge> edges;
  for_each_causal_edge(*this, causal_subject(claim_log, entity_id), causal_predicates,
                       [&](EntityNumber, const Claim& claim) {
                         edges.push_back({claim.object.id, claim.predicate.id, claim.confidence});
                       });
  return edges;
}

std::vector<ClosureEntry> MemoryBackend::transitive_closure(
    std::string_view entity_id, const std::unordered_set<std::string>& causal_predicates,
    uint64_t max_depth) const {
  const uint64_t depth_limit = std::min<uint64_t>(max_depth, kMaxClosureDepth);
  const std::string start = alias_root_of(aliases, entity_id);
  // Each step expands the entity as outgoing_causal_edges would: through
  // the normal form of its id.
  const auto edges_of = [&](std::optional<EntityNumber> subject, auto&& emit) {
    for_each_causal_edge(*this, subject, causal_predicates,
                         [&](EntityNumber object, const Claim& claim) {
                           emit(object, std::string_view(claim.predicate.id), claim.confidence);
                         });
  };
  // A start that no claim names cannot be reached again; it is not marked.
  NumberSet visited;
  if (const auto start_number = claim_log.entity_number(start)) visited.insert(*start_number);
  std::vector<ClosureEntry> result;
  walk_causal_closure<EntityNumber, std::string_view>(
      visited, depth_limit, [&](auto&& emit) { edges_of(causal_subject(claim_log, start), emit); },
      [&](EntityNumber entity, auto&& emit) { edges_of(causal_subject(claim_log, entity), emit); },
      [&](ClosureStep<EntityNumber, std::string_view>&& step) {
        result.push_back({claim_log.entity_id(step.target), std::string(step.predicate), step.depth,
                          step.confidence});
      });
  return result;
}

}  // namespace quorix

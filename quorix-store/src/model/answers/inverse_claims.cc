/*
 * Derives inverse claims for claims whose object is the root. Each (subject, predicate, object) id
 * triple is kept as views into the claims' texts, so a triple already stated or already derived is
 * skipped.
 */
#include "model/answers/inverse_claims.h"

#include <string>
#include <unordered_set>
#include <utility>

#include "model/base/predicates.h"

namespace quorix {
namespace {

// The copy keeps every other field of the source, confidence and the rest of provenance included.
Claim derive_inverse(const Claim& source, std::string_view inverse) {
  Claim derived = source;
  derived.claim_id = "inv:" + source.claim_id;
  std::swap(derived.subject, derived.object);
  derived.predicate.id = inverse;
  derived.provenance.method = "inverse_derived";
  return derived;
}

// A (subject, predicate, object) triple of ids, viewing texts that outlive it.
struct Triple {
  std::string_view subject, predicate, object;
  bool operator==(const Triple&) const = default;
};
struct TripleHash {
  size_t operator()(const Triple& t) const {
    const std::hash<std::string_view> h;
    // Mixes the three text hashes with a multiplier of 31, so the same ids in a different position
    // hash differently.
    return (h(t.subject) * 31 + h(t.predicate)) * 31 + h(t.object);
  }
};

}  // namespace

void append_inverse_claims(std::vector<Claim>& claims, std::string_view root) {
  std::unordered_set<Triple, TripleHash> seen;
  // Seeds the set with every stated triple, so that a derived claim never repeats one of them.
  for (const Claim& c : claims) seen.insert({c.subject.id, c.predicate.id, c.object.id});

  // Derived claims wait in their own vector, because pushing into claims inside the loop could
  // reallocate it while source and the views in seen still point into it.
  std::vector<Claim> derived;
  for (const Claim& source : claims) {
    if (source.object.id != root) continue;
    const auto inverse = inverse_predicate(source.predicate.id);
    // The insert's bool is also the duplicate test, so a second source yielding the same inverse
    // triple adds nothing.
    if (!inverse || !seen.insert({root, *inverse, source.subject.id}).second) continue;
    derived.push_back(derive_inverse(source, *inverse));
  }
  claims.reserve(claims.size() + derived.size());
  for (Claim& claim : derived) claims.push_back(std::move(claim));
}

}  // namespace quorix

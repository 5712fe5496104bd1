/*
 * Holds the fixed predicate tables as function-local statics that are built on first call, and
 * answers lookups against them. Membership tests hash the caller's view into the causal,
 * associative and alias sets, while the adjacency test scans kCausalAdjPredicates linearly.
 * inverse_predicate reads a map filled in both directions, composition_rule reads ordered word
 * pairs, and compose_predicates tries the associative set, then the rule table, then the causal
 * set.
 */
#include "model/base/predicates.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace quorix {
namespace {

// Keys are views of string literals, so lookups hash the caller's view
// directly and never allocate.
using WordSet = std::unordered_set<std::string_view>;
using WordPair = std::pair<std::string_view, std::string_view>;

// Order matters: the first hash is scaled by 31, so (a, b) and (b, a) generally hash apart, which
// suits the rules being ordered pairs.
struct WordPairHash {
  size_t operator()(const WordPair& pair) const {
    const std::hash<std::string_view> hash;
    return hash(pair.first) * 31 + hash(pair.second);
  }
};

// Lives in static storage, so compose_predicates can return it as a view that never dangles.
constexpr std::string_view kAssociatedWith = "associated_with";

const WordSet& causal_predicates() {
  static const WordSet words = {
      "activates",    "inhibits",     "upregulates",    "downregulates",    "promotes",
      "suppresses",   "increases",    "decreases",      "causes",           "prevents",
      "enables",      "blocks",       "enhances",       "reduces",          "regulates",
      "stabilizes",   "destabilizes", "phosphorylates", "dephosphorylates", "methylates",
      "demethylates",
  };
  return words;
}

const WordSet& associative_predicates() {
  static const WordSet words = {
      "associated_with", "relates_to",       "resembles",      "interacts_with",
      "interacts",       "coexpressed_with", kSameAsPredicate, "associates",
      "participates_in", "investigated_in",  "expresses",
  };
  return words;
}

const WordSet& alias_predicates() {
  static const WordSet words(kAliasPredicates.begin(), kAliasPredicates.end());
  return words;
}

const std::unordered_map<std::string_view, std::string_view>& inverse_predicates() {
  // Filled by an immediately invoked lambda so the static is built once and then stays const.
  static const auto table = [] {
    constexpr std::pair<std::string_view, std::string_view> kPairs[] = {
        {"causes", "caused_by"},
        {"activates", "activated_by"},
        {"inhibits", "inhibited_by"},
        {"upregulates", "upregulated_by"},
        {"downregulates", "downregulated_by"},
        {"promotes", "promoted_by"},
        {"suppresses", "suppressed_by"},
        {"targets", "targeted_by"},
        {"treats", "treated_by"},
        {"phosphorylates", "phosphorylated_by"},
        {"dephosphorylates", "dephosphorylated_by"},
        {"methylates", "methylated_by"},
        {"demethylates", "demethylated_by"},
        {"encodes", "encoded_by"},
        {"induces", "induced_by"},
        {"modulates", "modulated_by"},
        {"mediates", "mediated_by"},
        {"stabilizes", "stabilized_by"},
        {"destabilizes", "destabilized_by"},
    };
    std::unordered_map<std::string_view, std::string_view> both_ways;
    for (const auto& [word, inverse] : kPairs) {
      both_ways.emplace(word, inverse);
      // The reverse entry lets "caused_by" find "causes"; emplace keeps the first value if a word
      // already has an entry.
      both_ways.emplace(inverse, word);
    }
    return both_ways;
  }();
  return table;
}

const std::unordered_map<WordPair, std::string_view, WordPairHash>& composition_rules() {
  // Keys are ordered as (first step, second step), so ("causes", "activates") gives "activates"
  // while ("activates", "causes") has no rule. Two inhibiting steps give an activating one, as in
  // ("inhibits", "inhibits").
  static const std::unordered_map<WordPair, std::string_view, WordPairHash> rules = {
      {{"activates", "activates"}, "activates"},
      {{"activates", "inhibits"}, "inhibits"},
      {{"activates", "upregulates"}, "upregulates"},
      {{"activates", "downregulates"}, "downregulates"},
      {{"inhibits", "activates"}, "inhibits"},
      {{"inhibits", "inhibits"}, "activates"},
      {{"inhibits", "upregulates"}, "downregulates"},
      {{"inhibits", "downregulates"}, "upregulates"},
      {{"upregulates", "activates"}, "upregulates"},
      {{"upregulates", "inhibits"}, "downregulates"},
      {{"upregulates", "upregulates"}, "upregulates"},
      {{"upregulates", "downregulates"}, "downregulates"},
      {{"downregulates", "activates"}, "downregulates"},
      {{"downregulates", "inhibits"}, "upregulates"},
      {{"downregulates", "upregulates"}, "downregulates"},
      {{"downregulates", "downregulates"}, "upregulates"},
      {{"causes", "activates"}, "activates"},
      {{"causes", "inhibits"}, "inhibits"},
      {{"causes", "causes"}, "causes"},
      {{"causes", "prevents"}, "prevents"},
      {{"prevents", "activates"}, "inhibits"},
      {{"prevents", "inhibits"}, "activates"},
      {{"prevents", "causes"}, "prevents"},
      {{"prevents", "prevents"}, "causes"},
  };
  return rules;
}

}  // namespace

bool is_causal_predicate(std::string_view word) { return causal_predicates().contains(word); }

bool is_associative_predicate(std::string_view word) {
  return associative_predicates().contains(word);
}

bool is_alias_predicate(std::string_view word) { return alias_predicates().contains(word); }

std::optional<std::string_view> inverse_predicate(std::string_view word) {
  const auto& table = inverse_predicates();
  const auto found = table.find(word);
  if (found == table.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string_view> composition_rule(std::string_view first, std::string_view second) {
  const auto& rules = composition_rules();
  // Builds the key as a pair of views, so the lookup copies no text.
  const auto found = rules.find({first, second});
  if (found == rules.end()) return std::nullopt;
  return found->second;
}

bool is_causal_adj_predicate(std::string_view word) {
  // A linear scan of the thirteen-word array; std::find compares whole words, so case and length
  // must both match.
  return std::find(kCausalAdjPredicates.begin(), kCausalAdjPredicates.end(), word) !=
         kCausalAdjPredicates.end();
}

std::string_view compose_predicates(std::string_view first, std::string_view second) {
  // Checked before the rule table, so an associative word on either side ends composition even
  // when the other word is causal, as in "activates" then "interacts_with".
  if (is_associative_predicate(first) || is_associative_predicate(second)) {
    return kAssociatedWith;
  }
  // A matching rule wins over the repeated-word case: "prevents" then "prevents" gives "causes".
  if (const auto rule = composition_rule(first, second)) return *rule;
  if (first == second) {
    // Return the table's own copy of the word, not the caller's view of it.
    const auto& causal = causal_predicates();
    // Only causal words repeat themselves: "treats" then "treats" is not in the causal set, so it
    // falls through.
    if (const auto found = causal.find(first); found != causal.end()) return *found;
  }
  // Different words with no rule, such as "promotes" then "activates", end here.
  return kAssociatedWith;
}

}  // namespace quorix

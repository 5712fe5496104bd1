// Fixed meanings of predicate words: which are causal, associative or alias
// statements, which have a named inverse, how two causal steps compose, and
// which feed the causal adjacency index. Words are compared byte for byte,
// case-sensitive, with no normalisation. The tables are built once on first
// use (from any thread) and are read-only afterwards; every returned word
// points at static storage and stays valid for the life of the process.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quorix {

// The alias predicates: a claim of the first unites its subject and object
// in one alias group, a claim of the second takes its subject out of its
// group. Every word is written here once; the other modules name them.
inline constexpr std::string_view kSameAsPredicate = "same_as";
inline constexpr std::string_view kNotSameAsPredicate = "not_same_as";
inline constexpr std::array<std::string_view, 2> kAliasPredicates = {kSameAsPredicate,
                                                                     kNotSameAsPredicate};

bool is_causal_predicate(std::string_view word);
bool is_associative_predicate(std::string_view word);
bool is_alias_predicate(std::string_view word);

// The inverse word ("causes" <-> "caused_by"), or none.
std::optional<std::string_view> inverse_predicate(std::string_view word);

// The composition rule for the two-step path first-then-second, or none.
std::optional<std::string_view> composition_rule(std::string_view first, std::string_view second);

// The predicates whose claims enter the causal adjacency index, in the order
// the index rebuild walks them.
inline constexpr std::array<std::string_view, 13> kCausalAdjPredicates = {
    "activates", "inhibits",  "upregulates", "downregulates", "regulates", "promotes", "suppresses",
    "increases", "decreases", "causes",      "prevents",      "enables",   "blocks",
};

bool is_causal_adj_predicate(std::string_view word);

// The predicate of the path made of the step `first` followed by the step
// `second`: "associated_with" when either word is associative, else the
// composition rule, else the word itself when both are the same causal word,
// else "associated_with".
std::string_view compose_predicates(std::string_view first, std::string_view second);

}  // namespace quorix

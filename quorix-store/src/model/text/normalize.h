// Text normalisation for looking up entity ids that a query names, plus the
// full lower-case mapping that the search tokens are cut from.
//
// normalize_entity_id: NFKD (not recomposed), format characters dropped,
// full lower-case mapping, White_Space runs collapsed to one U+0020 with none
// at either end, then ten lower-case Greek letters spelled out (α -> "alpha").
// Case mapping always uses the root locale, so the process's default locale
// (Turkish dotted/dotless i, for example) never changes a result. All-ASCII
// input takes a path without ICU calls that gives the same result.
// Input is UTF-8; ill-formed bytes pass through every step unchanged. None of
// these functions fails.
#pragma once

#include <string>
#include <string_view>

namespace quorix {

std::string normalize_entity_id(std::string_view text);

// Whether normalize_entity_id would give the text back unchanged. All-ASCII
// text is answered without building its normal form, so a walk can test the
// stored ids it meets cheaply.
bool is_normalized_entity_id(std::string_view text);

// The text without the code points of general category Cf as of Unicode 15.0
// (a fixed list of 170; later Unicode versions do not change it).
std::string strip_format_chars(std::string_view text);

// Full Unicode lower-case mapping in the root locale, including the
// final-sigma rule.
std::string lowercase_full(std::string_view text);

}  // namespace quorix

// Search tokens: the maximal runs of alphanumeric characters (ASCII letters
// and digits, Unicode Alphabetic, or general category Nd, Nl or No) that are
// at least 2 bytes long in UTF-8, in text order, duplicates kept. Every other
// character, and every ill-formed UTF-8 byte, separates tokens. The tokenizer
// keeps case; callers index and query the lower-cased text, which
// tokenize_lowercase produces with the full root-locale mapping.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorix {

std::vector<std::string> tokenize(std::string_view text);

std::vector<std::string> tokenize_lowercase(std::string_view text);

}  // namespace quorix

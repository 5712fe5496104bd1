#include "model/text/tokenizer.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "model/text/normalize.h"

namespace quorix {
namespace {

bool is_token_char(UChar32 c) {
  if (c < 0) return false;  // ill-formed UTF-8
  // ASCII is decided here so that plain-ASCII text never calls into ICU.
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

}  // namespace

std::vector<std::string> tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  // Reserving up front saves the first regrowths; names and queries seldom
  // hold more than eight tokens, and a text of n bytes at most (n + 1) / 3.
  tokens.reserve(std::min<size_t>(8, (text.size() + 1) / 3));
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  size_t run_start = 0;
  auto end_run = [&](size_t run_end) {
    if (run_end - run_start >= 2) tokens.emplace_back(text.substr(run_start, run_end - run_start));
  };
  size_t next = 0;
  while (next < text.size()) {
    const size_t start = next;
    UChar32 c;
    U8_NEXT(bytes, next, text.size(), c);
    if (!is_token_char(c)) {
      end_run(start);
      run_start = next;
    }
  }
  end_run(text.size());
  return tokens;
}

std::vector<std::string> tokenize_lowercase(std::string_view text) {
  return tokenize(lowercase_full(text));
}

}  // namespace quorix

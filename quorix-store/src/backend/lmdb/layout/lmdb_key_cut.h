// Cutting key parts to a byte limit without splitting a UTF-8 character.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorix {

// `text` whole when it has at most `limit` bytes; otherwise its longest
// prefix of at most `limit` bytes that ends on a character boundary (the
// byte after the cut is not a continuation byte 0x80-0xBF), so the result
// may be up to three bytes shorter than `limit`.
std::string_view cut_to_char_boundary(std::string_view text, size_t limit);

}  // namespace quorix

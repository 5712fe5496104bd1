/*
 * Steps the cut back past continuation bytes until the byte at the cut starts a character, or down
 * to zero.
 */
#include "backend/lmdb/layout/lmdb_key_cut.h"

#include <cstdint>

namespace quorix {

std::string_view cut_to_char_boundary(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t cut = limit;
  while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace quorix

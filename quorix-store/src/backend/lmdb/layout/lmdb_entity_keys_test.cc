#include "backend/lmdb/layout/lmdb_entity_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorix {
namespace {

TEST(LmdbEntityKeys, SearchTokensAreCutToTheKeyLimitOnACharacterBoundary) {
  const std::string straddling = std::string(489, 'a') + "\xC3\xA9";  // é at bytes 489-490
  const struct {
    const char* label;
    std::string name;
    std::string id;
    std::vector<std::string> expected;
  } cases[] = {
      {"600 letters", std::string(600, 'A'), "x", {std::string(490, 'a')}},
      {"two-byte character across the limit", straddling, "x", {std::string(489, 'a')}},
      // Both cut to the same 490 bytes, so the second is not put again.
      {"equal after the cut",
       std::string(491, 'b'),
       std::string(495, 'b'),
       {std::string(490, 'b')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(distinct_search_tokens({c.name, c.id}), c.expected);
  }
}

}  // namespace
}  // namespace quorix

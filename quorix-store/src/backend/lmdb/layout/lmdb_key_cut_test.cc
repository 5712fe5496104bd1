#include "backend/lmdb/layout/lmdb_key_cut.h"

#include <gtest/gtest.h>

namespace quorix {
namespace {

TEST(CutToCharBoundaryTest, Table) {
  const struct {
    std::string_view text;
    size_t limit;
    std::string_view expected;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abc", 5, "abc"},
      {"abcd", 3, "abc"},
      {"", 0, ""},
      {"a", 0, ""},
      {"a\xC3\xA9", 2, "a"},                  // inside a two-byte character
      {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"a\xF0\x9F\x98\x80z", 2, "a"},         // inside a four-byte character ...
      {"a\xF0\x9F\x98\x80z", 4, "a"},         // ... at each of its bytes
      {"a\xF0\x9F\x98\x80z", 5, "a\xF0\x9F\x98\x80"},
      {"\x80\x80\x80", 2, ""},                // no boundary at all
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cut_to_char_boundary(c.text, c.limit), c.expected) << c.text << " / " << c.limit;
  }
}

}  // namespace
}  // namespace quorix

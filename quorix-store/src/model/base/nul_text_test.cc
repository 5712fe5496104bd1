/*
 * Checks that escape_nul rewrites only NUL bytes and leaves existing backslash sequences as they
 * are.
 */
#include "model/base/nul_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quorix {
namespace {

using namespace std::string_literals;

TEST(NulText, EscapesEveryNulAndNothingElse) {
  EXPECT_EQ(escape_nul("a\0b\0"s), "a\\x00b\\x00");
  EXPECT_EQ(escape_nul("plain\n\\x"), "plain\n\\x");
}

}  // namespace
}  // namespace quorix

#include "model/text/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorix {
namespace {

using Tokens = std::vector<std::string>;

struct TokenizeCase {
  std::string input;
  Tokens expected;
};

TEST(TokenizerTest, Tokenize) {
  const TokenizeCase cases[] = {
      {"tnf-alpha receptor", {"tnf", "alpha", "receptor"}},
      {"a b c", {}},
      {"\u03B1", {"\u03B1"}},  // one letter, two bytes
      {"x1 1", {"x1"}},
      {"foo_bar", {"foo", "bar"}},
      {"foo foo", {"foo", "foo"}},
      {"x\u00B2", {"x\u00B2"}},                                // superscript two: No
      {"\u2167x \u0663\u0664", {"\u2167x", "\u0663\u0664"}},   // roman numeral Nl, Arabic digits Nd
      {"Caf\u00E9 e\u0301t\u00E9", {"Caf\u00E9", "t\u00E9"}},  // a combining acute separates
      {"\u6F22\u5B57\u3001\u304B\u306A", {"\u6F22\u5B57", "\u304B\u306A"}},
      {"ab\u00A0cd\u200Bef", {"ab", "cd", "ef"}},
      {"ab\377cd\303", {"ab", "cd"}},  // ill-formed bytes 0xFF and a cut-off 0xC3 separate
      {"", {}},
  };
  for (const TokenizeCase& c : cases) {
    EXPECT_EQ(tokenize(c.input), c.expected) << c.input;
  }
}

TEST(TokenizerTest, TokenizeLowercaseUsesFullMapping) {
  EXPECT_EQ(tokenize_lowercase("TNF-Alpha Receptor"), (Tokens{"tnf", "alpha", "receptor"}));
  EXPECT_EQ(tokenize_lowercase("\u0391\u03A3 \u00C9"), (Tokens{"\u03B1\u03C2", "\u00E9"}));
}

}  // namespace
}  // namespace quorix

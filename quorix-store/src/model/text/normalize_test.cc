#include "model/text/normalize.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <string>
#include <vector>

namespace quorix {
namespace {

struct NormalizeCase {
  std::string input;
  std::string expected;
};

TEST(NormalizeTest, NormalizeEntityId) {
  const NormalizeCase cases[] = {
      {"  TNF-\u03B1  ", "tnf-alpha"},
      {"\u0391\u0392", "alphabeta"},   // capital alpha, beta
      {"\u00B5M", "mum"},              // micro sign
      {"\u2126", "omega"},             // ohm sign
      {"\uFF34\uFF2E\uFF26", "tnf"},   // full width
      {"IL\u00A06", "il 6"},           // no-break space
      {"a\u200Bb", "ab"},              // zero-width space is Cf
      {"a\u00ADb\U000E0041c", "abc"},  // soft hyphen, tag letter
      {"a\t\n\r  b\u0085\u1680\u2028c", "a b c"},
      {"a \u200B b", "a b"},        // format characters go before whitespace is collapsed
      {"Caf\u00E9", "cafe\u0301"},  // decomposed, not recomposed
      {"\uFB01", "fi"},             // ligature
      {"\u03B8 \u0398 \u03C0", "\u03B8 \u03B8 \u03C0"},  // not in the table
      {"\u03BA\u03BB\u03C4\u03B4\u03B5\u03B3", "kappalambdataudeltaepsilongamma"},
      {"\u03A1\u039F\u03A3 \u03A3\u039F", "\u03C1\u03BF\u03C2 \u03C3\u03BF"},  // final sigma
      {"", ""},
      {" \t\u00A0\u2003 ", ""},
  };
  for (const NormalizeCase& c : cases) {
    EXPECT_EQ(normalize_entity_id(c.input), c.expected) << c.input;
  }
}

// The ASCII path must agree with the Unicode path on every ASCII character;
// appending a non-ASCII letter forces the Unicode path.
TEST(NormalizeTest, AsciiPathMatchesUnicodePath) {
  for (int ch = 0; ch < 0x80; ++ch) {
    const std::string text = std::string("A") + static_cast<char>(ch) + "B";
    const char lowered = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + ('a' - 'A') : ch);
    const std::string expected_ascii =
        u_isUWhiteSpace(ch) ? "a b" : std::string("a") + lowered + "b";
    EXPECT_EQ(normalize_entity_id(text), expected_ascii) << "char " << ch;
    EXPECT_EQ(normalize_entity_id(text + "\u00C9"), expected_ascii + "e\u0301") << "char " << ch;
  }
}

// is_normalized_entity_id answers as normalize_entity_id does, on every
// ASCII character in every place a blank rule looks at, and on texts that
// take the Unicode path, normal or not.
TEST(NormalizeTest, IsNormalizedAgreesWithNormalize) {
  std::vector<std::string> texts = {"",         "a b",    "wn:synset:noun:00001740", "\u03B8",
                                    "tnf-alpha", "Caf\u00E9", "cafe\u0301", "a\u200Bb",
                                    "\u03B1",    "\u00A0a", "a\u00A0b",      "\uFB01"};
  for (int code = 0; code < 0x80; ++code) {
    const std::string ch(1, static_cast<char>(code));
    for (const std::string& text : {ch, "a" + ch, ch + "a", "a" + ch + "b", "a" + ch + ch + "b"}) {
      texts.push_back(text);
    }
  }
  for (const std::string& text : texts) {
    EXPECT_EQ(is_normalized_entity_id(text), normalize_entity_id(text) == text) << text;
  }
}

TEST(NormalizeTest, IgnoresTheDefaultLocale) {
  const icu::Locale saved = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("tr_TR"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  const std::string ascii = normalize_entity_id("IL");
  const std::string unicode = normalize_entity_id("IL\u00E9");
  const std::string dotted = normalize_entity_id("\u0130");
  const std::string lowered = lowercase_full("I\u00E9");
  icu::Locale::setDefault(saved, status);

  EXPECT_EQ(ascii, "il");
  EXPECT_EQ(unicode, "ile\u0301");
  EXPECT_EQ(dotted, "i\u0307");
  EXPECT_EQ(lowered, "i\u00E9");
}

TEST(NormalizeTest, StripFormatCharsKeepsEverythingElse) {
  EXPECT_EQ(strip_format_chars("\uFEFFa\u200Db\u2061\u00AC"), "ab\u00AC");
}

std::string utf8(UChar32 c) {
  char bytes[U8_MAX_LENGTH];
  int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, c);
  return std::string(bytes, length);
}

// The format-character table is frozen at Unicode 15.0, which is what ICU 72
// implements, so the two agree exactly. Should a later ICU move a code point
// in or out of Cf, the failure names it; the table stays as it is and this
// test then has to state the difference.
TEST(NormalizeTest, FormatCharsEqualIcuCategoryCf) {
  std::vector<UChar32> differing;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (U_IS_SURROGATE(c)) continue;
    const bool dropped = strip_format_chars(utf8(c)).empty();
    if (dropped != (u_charType(c) == U_FORMAT_CHAR)) differing.push_back(c);
  }
  std::string listed;
  for (UChar32 c : differing) {
    char hex[16];
    std::snprintf(hex, sizeof hex, " U+%04X", static_cast<unsigned>(c));
    listed += hex;
  }
  EXPECT_TRUE(differing.empty()) << "differ from ICU Cf:" << listed;
}

}  // namespace
}  // namespace quorix

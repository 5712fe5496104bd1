#include "model/text/normalize.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <new>

namespace quorix {
namespace {

struct CodePointRange {
  UChar32 first;
  UChar32 last;
};

// General category Cf as of Unicode 15.0, ascending. Kept as our own table so
// that an ICU upgrade cannot change which stored ids a query finds.
constexpr CodePointRange kFormatChars[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

struct GreekLetterName {
  UChar32 letter;
  std::string_view name;
};

constexpr GreekLetterName kGreekLetterNames[] = {
    {0x03B1, "alpha"},   {0x03B2, "beta"},  {0x03B3, "gamma"},  {0x03B4, "delta"},
    {0x03B5, "epsilon"}, {0x03BA, "kappa"}, {0x03BB, "lambda"}, {0x03BC, "mu"},
    {0x03C4, "tau"},     {0x03C9, "omega"},
};

bool is_format_char(UChar32 c) {
  for (const CodePointRange& range : kFormatChars) {
    if (c < range.first) return false;
    if (c <= range.last) return true;
  }
  return false;
}

const GreekLetterName* find_greek_letter_name(UChar32 c) {
  for (const GreekLetterName& entry : kGreekLetterNames) {
    if (entry.letter == c) return &entry;
  }
  return nullptr;
}

bool is_ascii(std::string_view text) {
  for (char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

char ascii_lower(char ch) {
  return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + ('a' - 'A')) : ch;
}

// Exactly the ASCII characters that have the White_Space property.
bool is_ascii_white_space(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

// Calls visit(code point, its bytes) for each code point of UTF-8 text; an
// ill-formed sequence arrives as a negative code point.
template <typename Visit>
void for_each_code_point(std::string_view text, Visit visit) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  size_t next = 0;
  while (next < text.size()) {
    const size_t start = next;
    UChar32 c;
    U8_NEXT(bytes, next, text.size(), c);
    visit(c, text.substr(start, next - start));
  }
}

// With its data linked in, ICU fails these calls only when memory runs out.
void throw_if_failed(UErrorCode status) {
  if (U_FAILURE(status)) throw std::bad_alloc();
}

std::string decompose_nfkd(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  throw_if_failed(status);
  std::string decomposed;
  icu::StringByteSink<std::string> sink(&decomposed, static_cast<int32_t>(text.size()));
  nfkd->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                      nullptr, status);
  throw_if_failed(status);
  return decomposed;
}

std::string normalize_ascii(std::string_view text) {
  std::string normalized(text.size(), '\0');
  char* out = normalized.data();
  bool blank_pending = false;
  for (char ch : text) {
    if (is_ascii_white_space(ch)) {
      blank_pending = out != normalized.data();
      continue;
    }
    if (blank_pending) *out++ = ' ';
    blank_pending = false;
    *out++ = ascii_lower(ch);
  }
  normalized.resize(out - normalized.data());
  return normalized;
}

// Collapses White_Space runs and spells out the Greek letters in one pass:
// the replacements hold no whitespace and no whitespace is a Greek letter, so
// this equals collapsing first and replacing afterwards.
std::string collapse_white_space_and_spell_greek(std::string_view text) {
  std::string normalized;
  normalized.reserve(text.size());
  bool blank_pending = false;
  for_each_code_point(text, [&](UChar32 c, std::string_view bytes) {
    if (c >= 0 && u_isUWhiteSpace(c)) {
      blank_pending = !normalized.empty();
      return;
    }
    if (blank_pending) normalized.push_back(' ');
    blank_pending = false;
    if (const GreekLetterName* greek = find_greek_letter_name(c)) {
      normalized.append(greek->name);
    } else {
      normalized.append(bytes);
    }
  });
  return normalized;
}

}  // namespace

std::string normalize_entity_id(std::string_view text) {
  // ASCII is NFKD-stable, holds no format character and no Greek letter.
  if (is_ascii(text)) return normalize_ascii(text);
  const std::string decomposed = decompose_nfkd(text);
  const std::string stripped = strip_format_chars(decomposed);
  const std::string lowered = lowercase_full(stripped);
  return collapse_white_space_and_spell_greek(lowered);
}

bool is_normalized_entity_id(std::string_view text) {
  if (!is_ascii(text)) return normalize_entity_id(text) == text;
  // What normalize_ascii changes: upper-case letters, white space other than
  // single blanks between other characters.
  char previous = ' ';
  for (const char ch : text) {
    if ((ch >= 'A' && ch <= 'Z') || (is_ascii_white_space(ch) && (ch != ' ' || previous == ' '))) {
      return false;
    }
    previous = ch;
  }
  return text.empty() || previous != ' ';
}

std::string strip_format_chars(std::string_view text) {
  std::string stripped;
  stripped.reserve(text.size());
  for_each_code_point(text, [&](UChar32 c, std::string_view bytes) {
    if (!is_format_char(c)) stripped.append(bytes);
  });
  return stripped;
}

std::string lowercase_full(std::string_view text) {
  if (is_ascii(text)) {
    std::string lowered(text);
    for (char& ch : lowered) ch = ascii_lower(ch);
    return lowered;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::string lowered;
  icu::StringByteSink<std::string> sink(&lowered, static_cast<int32_t>(text.size()));
  // "" names the root locale; a null locale would follow the process default.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, nullptr, status);
  throw_if_failed(status);
  return lowered;
}

}  // namespace quorix

// A hand-written recursive-descent JSON parser that builds JsonValue directly,
// and the compact canonical printer. The parser is ours rather than the
// value library's because the stored texts depend on its exact rules: the
// nesting limit, the integer/float split of numbers, the refusal of numbers
// beyond the double range, and the wording and position of every error.
//
// Error positions: line is 1-based; column is the number of bytes of the
// current line consumed up to and including the byte where the error was
// found (so the 1-based position of that byte), or up to the end of the text
// when the text ended too early.
#include "model/records/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace quorix {
namespace {

constexpr char kEofValue[] = "EOF while parsing a value";
constexpr char kEofList[] = "EOF while parsing a list";
constexpr char kEofObject[] = "EOF while parsing an object";
constexpr char kEofString[] = "EOF while parsing a string";
constexpr char kExpectedValue[] = "expected value";
constexpr char kExpectedIdent[] = "expected ident";
constexpr char kExpectedListCommaOrEnd[] = "expected `,` or `]`";
constexpr char kExpectedObjectCommaOrEnd[] = "expected `,` or `}`";
constexpr char kExpectedColon[] = "expected `:`";
constexpr char kKeyMustBeString[] = "key must be a string";
constexpr char kTrailingComma[] = "trailing comma";
constexpr char kTrailingCharacters[] = "trailing characters";
constexpr char kInvalidNumber[] = "invalid number";
constexpr char kNumberOutOfRange[] = "number out of range";
constexpr char kInvalidEscape[] = "invalid escape";
constexpr char kInvalidCodePoint[] = "invalid unicode code point";
constexpr char kLoneLeadingSurrogate[] = "lone leading surrogate in hex escape";
constexpr char kControlCharacter[] =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr char kRecursionLimit[] = "recursion limit exceeded";

// Entering an array or object decrements the counter; reaching 0 fails, so
// 127 levels nest and the 128th does not.
constexpr int kDepthCounterStart = 128;

using ObjectT = JsonValue::object_t;
using ArrayT = JsonValue::array_t;
using StringT = JsonValue::string_t;

// Bytes a string can copy as they are: printable ASCII other than `"`, `\`.
constexpr std::array<bool, 256> kPlainStringByte = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[c] = c != '"' && c != '\\';
  return table;
}();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Checks the multi-byte UTF-8 sequence whose lead byte is at `p`: no
// overlong forms, no surrogates, nothing above U+10FFFF. On success `ok` is
// set and the result is just past the sequence; otherwise the result is the
// offending byte, or `end` when the text ends inside the sequence.
const char* scan_utf8_sequence(const char* p, const char* end, bool& ok) {
  ok = false;
  const auto lead = static_cast<unsigned char>(*p);
  int continuation_bytes;
  unsigned char second_min = 0x80, second_max = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation_bytes = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation_bytes = 2;
    if (lead == 0xE0) second_min = 0xA0;
    if (lead == 0xED) second_max = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation_bytes = 3;
    if (lead == 0xF0) second_min = 0x90;
    if (lead == 0xF4) second_max = 0x8F;
  } else {
    return p;
  }
  ++p;
  for (int i = 0; i < continuation_bytes; ++i, ++p) {
    if (p == end) return end;
    const auto b = static_cast<unsigned char>(*p);
    if (b < (i == 0 ? second_min : 0x80) || b > (i == 0 ? second_max : 0xBF)) return p;
  }
  ok = true;
  return p;
}

void append_utf8(uint32_t code_point, std::string& out) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    const char bytes[] = {static_cast<char>(0xC0 | (code_point >> 6)),
                          static_cast<char>(0x80 | (code_point & 0x3F))};
    out.append(bytes, 2);
  } else if (code_point < 0x10000) {
    const char bytes[] = {static_cast<char>(0xE0 | (code_point >> 12)),
                          static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (code_point & 0x3F))};
    out.append(bytes, 3);
  } else {
    const char bytes[] = {static_cast<char>(0xF0 | (code_point >> 18)),
                          static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)),
                          static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (code_point & 0x3F))};
    out.append(bytes, 4);
  }
}

class Parser {
 public:
  explicit Parser(std::string_view text)
      : begin_(text.data()), cur_(text.data()), end_(text.data() + text.size()) {}

  Expected<JsonValue, std::string> parse_document() {
    JsonValue value;
    if (!parse_value(value, kDepthCounterStart)) return unexpected(error_text());
    skip_whitespace();
    if (cur_ != end_) {
      fail_at(kTrailingCharacters, cur_);
      return unexpected(error_text());
    }
    return value;
  }

 private:
  // Records the failure with `consumed_end` as the end of the bytes counted
  // for the position, and returns false so callers can `return fail(...)`.
  bool fail(const char* message, const char* consumed_end) {
    error_message_ = message;
    error_end_ = consumed_end;
    return false;
  }
  bool fail_at(const char* message, const char* offending) { return fail(message, offending + 1); }
  bool fail_at_end(const char* message) { return fail(message, end_); }

  std::string error_text() const {
    size_t line = 1;
    const char* line_start = begin_;
    for (const char* p = begin_; p != error_end_; ++p) {
      if (*p == '\n') {
        ++line;
        line_start = p + 1;
      }
    }
    const auto column = static_cast<size_t>(error_end_ - line_start);
    std::string text = error_message_;
    text += " at line ";
    text += std::to_string(line);
    text += " column ";
    text += std::to_string(column);
    return text;
  }

  void skip_whitespace() {
    while (cur_ != end_ && (*cur_ == ' ' || *cur_ == '\n' || *cur_ == '\r' || *cur_ == '\t')) ++cur_;
  }

  bool parse_value(JsonValue& out, int depth) {
    skip_whitespace();
    if (cur_ == end_) return fail_at_end(kEofValue);
    switch (*cur_) {
      case '[': return parse_array(out, depth);
      case '{': return parse_object(out, depth);
      case '"':
        out = JsonValue(JsonValue::value_t::string);
        return parse_string(out.get_ref<StringT&>());
      case 't':
        out = true;
        return parse_literal("true");
      case 'f':
        out = false;
        return parse_literal("false");
      case 'n':
        out = nullptr;
        return parse_literal("null");
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        return parse_number(out);
      default:
        return fail_at(kExpectedValue, cur_);
    }
  }

  // `cur_` is at the literal's first byte, which is already known to match.
  bool parse_literal(std::string_view literal) {
    ++cur_;
    for (size_t i = 1; i < literal.size(); ++i, ++cur_) {
      if (cur_ == end_) return fail_at_end(kEofValue);
      if (*cur_ != literal[i]) return fail_at(kExpectedIdent, cur_);
    }
    return true;
  }

  bool parse_array(JsonValue& out, int depth) {
    if (--depth == 0) return fail_at(kRecursionLimit, cur_);
    ++cur_;
    out = JsonValue(JsonValue::value_t::array);
    auto& items = out.get_ref<ArrayT&>();
    skip_whitespace();
    if (cur_ == end_) return fail_at_end(kEofList);
    if (*cur_ == ']') {
      ++cur_;
      return true;
    }
    for (;;) {
      if (!parse_value(items.emplace_back(), depth)) return false;
      skip_whitespace();
      if (cur_ == end_) return fail_at_end(kEofList);
      if (*cur_ == ']') {
        ++cur_;
        return true;
      }
      if (*cur_ != ',') return fail_at(kExpectedListCommaOrEnd, cur_);
      ++cur_;
      skip_whitespace();
      if (cur_ != end_ && *cur_ == ']') return fail_at(kTrailingComma, cur_);
    }
  }

  bool parse_object(JsonValue& out, int depth) {
    if (--depth == 0) return fail_at(kRecursionLimit, cur_);
    ++cur_;
    out = JsonValue(JsonValue::value_t::object);
    auto& members = out.get_ref<ObjectT&>();
    skip_whitespace();
    if (cur_ == end_) return fail_at_end(kEofObject);
    if (*cur_ == '}') {
      ++cur_;
      return true;
    }
    for (;;) {
      // `cur_` is at the first byte of what must be a key.
      if (*cur_ == '}') return fail_at(kTrailingComma, cur_);
      if (*cur_ != '"') return fail_at(kKeyMustBeString, cur_);
      std::string key;
      if (!parse_string(key)) return false;
      skip_whitespace();
      if (cur_ == end_) return fail_at_end(kEofObject);
      if (*cur_ != ':') return fail_at(kExpectedColon, cur_);
      ++cur_;
      // A repeated key keeps its member and takes the later value.
      auto& slot = members.try_emplace(std::move(key)).first->second;
      if (!parse_value(slot, depth)) return false;
      skip_whitespace();
      if (cur_ == end_) return fail_at_end(kEofObject);
      if (*cur_ == '}') {
        ++cur_;
        return true;
      }
      if (*cur_ != ',') return fail_at(kExpectedObjectCommaOrEnd, cur_);
      ++cur_;
      skip_whitespace();
      if (cur_ == end_) return fail_at_end(kEofValue);
    }
  }

  // `cur_` is at the opening quote; appends the decoded text to `out`.
  bool parse_string(std::string& out) {
    ++cur_;
    const char* run = cur_;  // start of bytes not yet copied to `out`
    for (;;) {
      while (cur_ != end_ && kPlainStringByte[static_cast<unsigned char>(*cur_)]) ++cur_;
      if (cur_ == end_) return fail_at_end(kEofString);
      const auto c = static_cast<unsigned char>(*cur_);
      if (c >= 0x80) {
        if (!skip_utf8_sequence()) return false;
      } else if (c == '"') {
        out.append(run, cur_);
        ++cur_;
        return true;
      } else if (c == '\\') {
        out.append(run, cur_);
        ++cur_;
        if (!parse_escape(out)) return false;
        run = cur_;
      } else {
        return fail_at(kControlCharacter, cur_);
      }
    }
  }

  // Steps over one well-formed multi-byte UTF-8 sequence starting at `cur_`.
  bool skip_utf8_sequence() {
    bool ok;
    const char* at = scan_utf8_sequence(cur_, end_, ok);
    if (ok) {
      cur_ = at;
      return true;
    }
    if (at == end_) {
      cur_ = end_;
      return fail_at_end(kEofString);
    }
    return fail_at(kInvalidCodePoint, at);
  }

  // `cur_` is just past the backslash.
  bool parse_escape(std::string& out) {
    if (cur_ == end_) return fail_at_end(kEofString);
    const char escape = *cur_++;
    switch (escape) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': return parse_unicode_escape(out);
      default: return fail(kInvalidEscape, cur_);
    }
  }

  // `cur_` is just past "\u". A leading (high) surrogate must be followed by
  // a \u escape of a trailing (low) surrogate; the pair forms one code point.
  bool parse_unicode_escape(std::string& out) {
    uint32_t unit;
    if (!read_hex4(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(kInvalidCodePoint, cur_);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      for (const char expected : {'\\', 'u'}) {
        if (cur_ == end_) return fail_at_end(kEofString);
        if (*cur_ != expected) return fail_at(kLoneLeadingSurrogate, cur_);
        ++cur_;
      }
      uint32_t trailing;
      if (!read_hex4(trailing)) return false;
      if (trailing < 0xDC00 || trailing > 0xDFFF) return fail(kLoneLeadingSurrogate, cur_);
      unit = 0x10000 + ((unit - 0xD800) << 10) + (trailing - 0xDC00);
    }
    append_utf8(unit, out);
    return true;
  }

  bool read_hex4(uint32_t& unit) {
    unit = 0;
    for (int i = 0; i < 4; ++i, ++cur_) {
      if (cur_ == end_) return fail_at_end(kEofString);
      const int digit = hex_digit_value(*cur_);
      if (digit < 0) return fail_at(kInvalidEscape, cur_);
      unit = (unit << 4) | static_cast<uint32_t>(digit);
    }
    return true;
  }

  // Fails at the byte that should have been a digit, or at the end of text.
  bool fail_expected_digit(const char* message) {
    return cur_ == end_ ? fail_at_end(message) : fail_at(message, cur_);
  }

  // `cur_` is at '-' or a digit. Follows the JSON grammar strictly: no
  // leading zeros, at least one digit after '.' and after the exponent mark.
  bool parse_number(JsonValue& out) {
    const char* start = cur_;
    const bool negative = *cur_ == '-';
    if (negative) ++cur_;
    if (cur_ == end_ || !is_digit(*cur_)) return fail_expected_digit(kInvalidNumber);

    // The integer part, accumulated while it fits 64 bits.
    uint64_t magnitude = 0;
    bool fits_u64 = true;
    if (*cur_ == '0') {
      ++cur_;
      if (cur_ != end_ && is_digit(*cur_)) return fail_at(kInvalidNumber, cur_);
    } else {
      for (; cur_ != end_ && is_digit(*cur_); ++cur_) {
        const auto digit = static_cast<uint64_t>(*cur_ - '0');
        if (magnitude > (UINT64_MAX - digit) / 10) fits_u64 = false;
        magnitude = magnitude * 10 + digit;
      }
    }

    bool is_integer = true;
    if (cur_ != end_ && *cur_ == '.') {
      is_integer = false;
      ++cur_;
      if (cur_ == end_) return fail_at_end(kEofValue);
      if (!is_digit(*cur_)) return fail_at(kInvalidNumber, cur_);
      while (cur_ != end_ && is_digit(*cur_)) ++cur_;
    }
    if (cur_ != end_ && (*cur_ == 'e' || *cur_ == 'E')) {
      is_integer = false;
      ++cur_;
      if (cur_ != end_ && (*cur_ == '+' || *cur_ == '-')) ++cur_;
      if (cur_ == end_ || !is_digit(*cur_)) return fail_expected_digit(kInvalidNumber);
      while (cur_ != end_ && is_digit(*cur_)) ++cur_;
    }

    if (is_integer && fits_u64) {
      if (!negative) {
        out = static_cast<JsonValue::number_unsigned_t>(magnitude);
        return true;
      }
      // -0 has no signed-integer form here; it stays the float -0.0.
      if (magnitude != 0 && magnitude <= uint64_t{1} << 63) {
        out = static_cast<JsonValue::number_integer_t>(0 - magnitude);
        return true;
      }
    }
    return parse_float(start, out);
  }

  // [start, cur_) is a well-formed JSON number to be read as a double,
  // correctly rounded and independent of the process locale.
  bool parse_float(const char* start, JsonValue& out) {
    double value = 0;
    const auto [end, ec] = std::from_chars(start, cur_, value);
    if (ec == std::errc::result_out_of_range) {
      if (exceeds_one(start)) return fail(kNumberOutOfRange, cur_);
      value = *start == '-' ? -0.0 : 0.0;  // underflow
    } else if (ec != std::errc() || end != cur_) {
      return fail(kInvalidNumber, cur_);
    }
    out = value;
    return true;
  }

  // Whether the well-formed number [start, cur_) has magnitude of at least 1;
  // tells overflow from underflow when the double range is left.
  bool exceeds_one(const char* start) const {
    const char* p = start + (*start == '-' ? 1 : 0);
    // Decimal exponent of the first non-zero digit, relative to the point.
    int64_t leading_position = 0;
    bool seen_nonzero = false;
    bool in_fraction = false;
    for (; p != cur_ && *p != 'e' && *p != 'E'; ++p) {
      if (*p == '.') {
        in_fraction = true;
      } else if (!seen_nonzero) {
        if (in_fraction) --leading_position;
        if (*p != '0') {
          seen_nonzero = true;
          if (in_fraction) break;
        }
      } else if (!in_fraction) {
        ++leading_position;
      }
    }
    if (!seen_nonzero) return false;
    // Skip to the exponent, clamping it: any magnitude past the text length
    // decides the answer by itself.
    while (p != cur_ && *p != 'e' && *p != 'E') ++p;
    int64_t exponent = 0;
    if (p != cur_) {
      ++p;
      const bool exponent_negative = *p == '-';
      if (*p == '+' || *p == '-') ++p;
      for (; p != cur_; ++p) {
        if (exponent < (int64_t{1} << 40)) exponent = exponent * 10 + (*p - '0');
      }
      if (exponent_negative) exponent = -exponent;
    }
    return leading_position + exponent >= 0;
  }

  const char* begin_;
  const char* cur_;
  const char* end_;
  const char* error_message_ = nullptr;
  const char* error_end_ = nullptr;
};

// Bytes a printed string can copy as they are: everything but `"`, `\` and
// the control characters below U+0020.
constexpr std::array<bool, 256> kPrintableAsIs = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x100; ++c) table[c] = c != '"' && c != '\\';
  return table;
}();

void print_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const char* run = text.data();
  const char* const end = text.data() + text.size();
  for (const char* p = run; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (kPrintableAsIs[c]) continue;
    out.append(run, p);
    run = p + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.append(run, end);
  out += '"';
}

template <typename Number>
void print_number(Number number, std::string& out) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, result.ptr);
}

// The shortest text that reads back as the same double, kept recognisable as
// a float (2.0 prints as "2.0", not "2").
void print_double(double number, std::string& out) {
  // Parsing never yields these; JSON cannot express them.
  if (!std::isfinite(number)) {
    out += "null";
    return;
  }
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, result.ptr);
  if (std::find_if(buffer, result.ptr, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) ==
      result.ptr) {
    out += ".0";
  }
}

void print_value(const JsonValue& value, std::string& out) {
  using Type = JsonValue::value_t;
  switch (value.type()) {
    case Type::null:
    // Neither is JSON data, and parsing never yields them.
    case Type::binary:
    case Type::discarded:
      out += "null";
      return;
    case Type::boolean:
      out += value.get_ref<const JsonValue::boolean_t&>() ? "true" : "false";
      return;
    case Type::number_integer:
      print_number(value.get_ref<const JsonValue::number_integer_t&>(), out);
      return;
    case Type::number_unsigned:
      print_number(value.get_ref<const JsonValue::number_unsigned_t&>(), out);
      return;
    case Type::number_float:
      print_double(value.get_ref<const JsonValue::number_float_t&>(), out);
      return;
    case Type::string:
      print_string(value.get_ref<const StringT&>(), out);
      return;
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value.get_ref<const ArrayT&>()) {
        if (!first) out += ',';
        first = false;
        print_value(item, out);
      }
      out += ']';
      return;
    }
    case Type::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const ObjectT&>()) {
        if (!first) out += ',';
        first = false;
        print_string(key, out);
        out += ':';
        print_value(member, out);
      }
      out += '}';
      return;
    }
  }
}

// Walks a text the way the parser would and checks, byte by byte, that the
// printer would write the same bytes back: no whitespace, object keys
// strictly ascending (a repeated key would be dropped on print), strings
// with only the escapes the printer writes, numbers in the printer's form.
class CanonicalChecker {
 public:
  explicit CanonicalChecker(std::string_view text)
      : cur_(text.data()), end_(text.data() + text.size()) {}

  bool check_document() { return value(kDepthCounterStart) && cur_ == end_; }

 private:
  bool value(int depth) {
    if (cur_ == end_) return false;
    switch (*cur_) {
      case '[': return array(depth);
      case '{': return object(depth);
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - cur_) < word.size() ||
        std::memcmp(cur_, word.data(), word.size()) != 0) {
      return false;
    }
    cur_ += word.size();
    return true;
  }

  bool array(int depth) {
    if (--depth == 0) return false;
    ++cur_;
    if (cur_ != end_ && *cur_ == ']') {
      ++cur_;
      return true;
    }
    for (;;) {
      if (!value(depth) || cur_ == end_) return false;
      const char c = *cur_++;
      if (c == ']') return true;
      if (c != ',') return false;
    }
  }

  // Keys are compared as written, so a key holding an escape is not taken.
  bool object(int depth) {
    if (--depth == 0) return false;
    ++cur_;
    if (cur_ != end_ && *cur_ == '}') {
      ++cur_;
      return true;
    }
    std::string_view previous;
    bool first = true;
    for (;;) {
      if (cur_ == end_ || *cur_ != '"') return false;
      const char* key_start = cur_ + 1;
      if (!string()) return false;
      const std::string_view key(key_start, static_cast<size_t>(cur_ - 1 - key_start));
      if (key.find('\\') != std::string_view::npos || (!first && !(previous < key))) return false;
      previous = key;
      first = false;
      if (cur_ == end_ || *cur_++ != ':' || !value(depth) || cur_ == end_) return false;
      const char c = *cur_++;
      if (c == '}') return true;
      if (c != ',') return false;
    }
  }

  bool string() {
    ++cur_;
    for (;;) {
      while (cur_ != end_ && kPlainStringByte[static_cast<unsigned char>(*cur_)]) ++cur_;
      if (cur_ == end_) return false;
      const auto c = static_cast<unsigned char>(*cur_);
      if (c == '"') {
        ++cur_;
        return true;
      }
      if (c == '\\') {
        if (!escape()) return false;
      } else if (c < 0x80 || !utf8_sequence()) {
        return false;  // a raw control character, or bytes the parser refuses
      }
    }
  }

  // The escapes print_string writes: the short forms, and "\\u00xx" in lower
  // case for the other control characters.
  bool escape() {
    ++cur_;
    if (cur_ == end_) return false;
    switch (*cur_++) {
      case '"': case '\\': case 'b': case 't': case 'n': case 'f': case 'r': return true;
      case 'u': break;
      default: return false;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    if (end_ - cur_ < 4 || cur_[0] != '0' || cur_[1] != '0' || (cur_[2] != '0' && cur_[2] != '1')) {
      return false;
    }
    const char* low = std::find(kHex, kHex + 16, cur_[3]);
    if (low == kHex + 16) return false;
    const int code = (cur_[2] - '0') * 16 + static_cast<int>(low - kHex);
    cur_ += 4;
    return code != '\b' && code != '\t' && code != '\n' && code != '\f' && code != '\r';
  }

  bool utf8_sequence() {
    bool ok;
    cur_ = scan_utf8_sequence(cur_, end_, ok);
    return ok;
  }

  // An integer the parser keeps as an integer prints as it is written (the
  // grammar has no leading zeros); anything else is read as the parser would
  // read it and printed to compare.
  bool number() {
    const char* start = cur_;
    const bool negative = *cur_ == '-';
    if (negative) ++cur_;
    if (cur_ == end_ || !is_digit(*cur_)) return false;
    uint64_t magnitude = 0;
    bool fits_u64 = true;
    if (*cur_ == '0') {
      ++cur_;
      if (cur_ != end_ && is_digit(*cur_)) return false;
    } else {
      for (; cur_ != end_ && is_digit(*cur_); ++cur_) {
        const auto digit = static_cast<uint64_t>(*cur_ - '0');
        if (magnitude > (UINT64_MAX - digit) / 10) fits_u64 = false;
        magnitude = magnitude * 10 + digit;
      }
    }
    bool is_integer = true;
    if (cur_ != end_ && *cur_ == '.') {
      is_integer = false;
      ++cur_;
      if (cur_ == end_ || !is_digit(*cur_)) return false;
      while (cur_ != end_ && is_digit(*cur_)) ++cur_;
    }
    if (cur_ != end_ && (*cur_ == 'e' || *cur_ == 'E')) {
      is_integer = false;
      ++cur_;
      if (cur_ != end_ && (*cur_ == '+' || *cur_ == '-')) ++cur_;
      if (cur_ == end_ || !is_digit(*cur_)) return false;
      while (cur_ != end_ && is_digit(*cur_)) ++cur_;
    }
    if (is_integer && fits_u64 && (!negative || (magnitude != 0 && magnitude <= uint64_t{1} << 63))) {
      return true;
    }
    double parsed = 0;
    const auto [end, ec] = std::from_chars(start, cur_, parsed);
    if (ec != std::errc() || end != cur_) return false;  // out of range: leave it to the parser
    std::string printed;
    print_double(parsed, printed);
    return printed == std::string_view(start, static_cast<size_t>(cur_ - start));
  }

  const char* cur_;
  const char* end_;
};

}  // namespace

Expected<JsonValue, std::string> parse_json(std::string_view text) {
  return Parser(text).parse_document();
}

bool is_canonical_json(std::string_view text) { return CanonicalChecker(text).check_document(); }

std::string print_json(const JsonValue& value) {
  std::string out;
  out.reserve(128);
  print_json_to(value, out);
  return out;
}

void print_json_to(const JsonValue& value, std::string& out) { print_value(value, out); }

}  // namespace quorix

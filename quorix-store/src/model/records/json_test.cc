/*
 * Tests that pin parse_json, print_json, print_json_to and is_canonical_json to exact outputs:
 * error texts with their line and column, canonical printed forms, which numbers stay integers and
 * which become floats, the nesting limit, surrogate handling, repeated keys, and the canonical
 * check's answers. The helpers parse_error and nested_arrays turn each case into a single string
 * comparison. The canonical test also parses and prints every text it expects to be canonical, so
 * is_canonical_json and the parse-then-print path must agree wherever the checker answers true.
 */
#include "model/records/json.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace quorix {
namespace {

// Gives the error text, or on success "parsed as " followed by the printed value, so an input that
// unexpectedly parses fails with a readable message instead of needing a separate assertion.
std::string parse_error(std::string_view text) {
  auto parsed = parse_json(text);
  if (parsed) return "parsed as " + print_json(*parsed);
  return parsed.error();
}

// Gives `depth` opening brackets followed by as many closing ones, which is `depth` levels of
// arrays; nested_arrays(2) is "[[]]".
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonParse, ErrorsNameTheFaultAndItsPosition) {
  struct Case {
    std::string_view text;
    const char* error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1]x", "trailing characters at line 1 column 4"},
      {"{\"a\":1}\r\n\t x", "trailing characters at line 2 column 3"},
      {"\n  x", "expected value at line 2 column 3"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"nulL", "expected ident at line 1 column 4"},
      {"fals", "EOF while parsing a value at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "invalid number at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"-Infinity", "invalid number at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"1e", "invalid number at line 1 column 2"},
      {"1e+", "invalid number at line 1 column 3"},
      {"[1ex]", "invalid number at line 1 column 4"},
      {"1e309", "number out of range at line 1 column 5"},
      {"[-1e309]", "number out of range at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\uDC00\"", "invalid unicode code point at line 1 column 7"},
      {"\"\\uD800\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "lone leading surrogate in hex escape at line 1 column 9"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc3(\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},      // overlong
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 3"},  // surrogate
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 3"},  // > U+10FFFF
      {"\"\xe2\x82", "EOF while parsing a string at line 1 column 3"},
  };
  for (const auto& c : cases) {
    // The input is streamed into the failure message, so a failing case names its own text.
    EXPECT_EQ(parse_error(c.text), c.error) << "input: " << c.text;
  }
}

TEST(JsonPrint, ParsedTextsPrintInCanonicalForm) {
  struct Case {
    std::string_view text;
    std::string_view canonical;
  };
  // A number with an exponent always becomes a float: 1e2 prints as 100.0. -0 cannot be an
  // unsigned integer, so it prints as -0.0. 1e-400 underflows to 0.0 instead of failing. One past
  // the largest unsigned 64-bit value prints as a float. Exponents print with a sign and at least
  // two digits, as in 1e-07 and 1e+16.
  const Case cases[] = {
      {" { \"b\" : 1 , \"a\" : [1, 2] } ", "{\"a\":[1,2],\"b\":1}"},
      {"\t[ true ,false,\r\nnull ]\n", "[true,false,null]"},
      {"{\"b\":{},\"a\":[],\"\":\"\"}", "{\"\":\"\",\"a\":[],\"b\":{}}"},
      {"{\"\xc3\xa9\":1,\"z\":2,\"Z\":3}", "{\"Z\":3,\"z\":2,\"\xc3\xa9\":1}"},
      {"{\"a\":1,\"b\":2,\"a\":{\"c\":3}}", "{\"a\":{\"c\":3},\"b\":2}"},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\\"\\\\/\\b\\f\\n\\r\\t\""},
      {"\"\\u0000\\u001F\\u000b\\u007f\"", "\"\\u0000\\u001f\\u000b\x7f\""},
      {"\"\\u00e9\\u20AC \xe2\x82\xac\"", "\"\xc3\xa9\xe2\x82\xac \xe2\x82\xac\""},
      {"\"\\ud83d\\ude00\"", "\"\xf0\x9f\x98\x80\""},
      {"[0,-1,18446744073709551615,-9223372036854775808]",
       "[0,-1,18446744073709551615,-9223372036854775808]"},
      {"2.0", "2.0"},
      {"1e2", "100.0"},
      {"-0", "-0.0"},
      {"-0.0", "-0.0"},
      {"0.1", "0.1"},
      {"1E-7", "1e-07"},
      {"1e16", "1e+16"},
      {"5e-324", "5e-324"},
      {"1e-400", "0.0"},
      {"18446744073709551616", "18446744073709551616.0"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json(c.text);
    // ASSERT stops the loop at the first case that does not parse, with the parser's error
    // attached.
    ASSERT_TRUE(parsed) << "input: " << c.text << ": " << parsed.error();
    EXPECT_EQ(print_json(*parsed), c.canonical) << "input: " << c.text;
  }
}

TEST(JsonParse, IntegersStayIntegersWhileTheyFit) {
  auto u64_max = parse_json("18446744073709551615");
  ASSERT_TRUE(u64_max);
  // The largest unsigned 64-bit value still fits, so it stays an unsigned integer rather than
  // becoming a double.
  ASSERT_TRUE(u64_max->is_number_unsigned());
  EXPECT_EQ(u64_max->get<uint64_t>(), std::numeric_limits<uint64_t>::max());

  auto i64_min = parse_json("-9223372036854775808");
  ASSERT_TRUE(i64_min);
  ASSERT_TRUE(i64_min->is_number_integer());
  // A negative integer is held as signed, never unsigned, even at the smallest signed 64-bit
  // value.
  ASSERT_FALSE(i64_min->is_number_unsigned());
  EXPECT_EQ(i64_min->get<int64_t>(), std::numeric_limits<int64_t>::min());

  auto zero = parse_json("0");
  ASSERT_TRUE(zero);
  // A non-negative integer is unsigned, zero included.
  EXPECT_TRUE(zero->is_number_unsigned());

  struct FloatCase {
    std::string_view text;
    double value;
  };
  // -9223372036854775809 is one below the signed 64-bit minimum, so it becomes a double and rounds
  // to -9223372036854775808.0. "1.0" and "1e0" are floats because of the fraction or exponent, and
  // 0.30000000000000004 reads back as exactly 0.1 + 0.2.
  const FloatCase floats[] = {
      {"18446744073709551616", 18446744073709551616.0},
      {"-9223372036854775809", -9223372036854775808.0},
      {"1.0", 1.0},
      {"1e0", 1.0},
      {"1e-400", 0.0},
      {"1.7976931348623157e308", DBL_MAX},
      {"0.30000000000000004", 0.1 + 0.2},
  };
  for (const auto& c : floats) {
    auto parsed = parse_json(c.text);
    ASSERT_TRUE(parsed) << c.text;
    ASSERT_TRUE(parsed->is_number_float()) << c.text;
    EXPECT_EQ(parsed->get<double>(), c.value) << c.text;
  }

  auto negative_zero = parse_json("-0");
  ASSERT_TRUE(negative_zero);
  ASSERT_TRUE(negative_zero->is_number_float());
  // The minus sign survives as the sign bit of a float zero.
  EXPECT_TRUE(std::signbit(negative_zero->get<double>()));

  // The range check applies to the value, not to the digit count or the exponent. The 401-digit
  // "-1000..." overflows at column 402, the number's last character. 0.00000000001e320 is 1e309
  // and fails at column 17, while 100000000000e-340 is 1e-329, which underflows to 0.0.
  EXPECT_EQ(parse_error("1e309"), "number out of range at line 1 column 5");
  EXPECT_EQ(parse_error("-1" + std::string(400, '0')), "number out of range at line 1 column 402");
  EXPECT_EQ(parse_error("0.00000000001e320"), "number out of range at line 1 column 17");
  EXPECT_EQ(parse_json("100000000000e-340")->get<double>(), 0.0);
}

// The values include the largest double, the smallest normal double and the smallest subnormal, so
// shortest-text printing must keep enough digits to read back bit for bit.
TEST(JsonPrint, FloatsReadBackAsTheSameDouble) {
  const double values[] = {0.1 + 0.2, 1.0 / 3, DBL_MAX, DBL_MIN, 5e-324, -1e100, 123456789.125};
  for (const double value : values) {
    // The double converts implicitly to a float JsonValue before printing.
    const std::string text = print_json(value);
    auto parsed = parse_json(text);
    ASSERT_TRUE(parsed) << text;
    ASSERT_TRUE(parsed->is_number_float()) << text;
    EXPECT_EQ(parsed->get<double>(), value) << text;
  }
}

TEST(JsonPrint, BuiltValuesPrintCompactly) {
  JsonValue value = {{"n", -5}, {"u", 7u}, {"f", 2.0}, {"s", "a\x1f/"}, {"l", {1, nullptr}}};
  EXPECT_EQ(print_json(value), "{\"f\":2.0,\"l\":[1,null],\"n\":-5,\"s\":\"a\\u001f/\",\"u\":7}");

  std::string out = "prefix:";
  // print_json_to appends after whatever `out` already holds.
  print_json_to(JsonValue::array(), out);
  EXPECT_EQ(out, "prefix:[]");
}

TEST(JsonParse, NestingStopsAt127Levels) {
  // Exactly 127 levels parse. The 128th opening bracket fails at column 128, the position of that
  // bracket.
  EXPECT_TRUE(parse_json(nested_arrays(127)));
  EXPECT_EQ(parse_error(nested_arrays(128)), "recursion limit exceeded at line 1 column 128");
  // An object counts as a level just as an array does: 127 arrays plus '{' also fail at column
  // 128.
  EXPECT_EQ(parse_error(std::string(127, '[') + "{}"),
            "recursion limit exceeded at line 1 column 128");
  // Depth is released on leaving a container: siblings do not add up.
  const std::string deep = nested_arrays(126);
  // The outer object is one level and each 126-deep member adds 126, so each branch reaches 127
  // and both are accepted.
  EXPECT_TRUE(parse_json("{\"a\":" + deep + ",\"b\":" + deep + "}"));
}

TEST(JsonParse, SurrogatePairsJoinAndLoneSurrogatesFail) {
  auto pair = parse_json("\"\\uD834\\uDD1E\"");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->get<std::string>(), "\xf0\x9d\x84\x9e");  // U+1D11E

  EXPECT_EQ(parse_error("\"\\uD834x\""), "lone leading surrogate in hex escape at line 1 column 8");
  // A trailing surrogate with no leading one fails at column 7, its last hex digit.
  EXPECT_EQ(parse_error("\"\\uDD1E\""), "invalid unicode code point at line 1 column 7");
}

TEST(JsonParse, RepeatedKeyKeepsLastValue) {
  auto parsed = parse_json("{\"k\":1,\"k\":[true],\"j\":0}");
  ASSERT_TRUE(parsed);
  // Two entries remain, so the repeated "k" collapsed into one key.
  EXPECT_EQ(parsed->size(), 2u);
  EXPECT_EQ(print_json((*parsed)["k"]), "[true]");
}

// true must mean "prints back as itself"; false is allowed for a canonical
// text only where the checker says so (an object key holding an escape).
TEST(JsonCanonical, AnswersWhetherTheTextPrintsBackAsItself) {
  struct Case {
    std::string text;
    bool canonical;
  };
  const Case cases[] = {
      {R"({"a":[1,-2,2.5,true,false,null],"b":{},"c":[]})", true},
      {R"({"":0,"a":"x\"\\\b\t\n\f\r\u0001\u001f","b":")" "\xC3\xA9\x7F/\"}", true},
      {"18446744073709551615", true},
      {"-9223372036854775808", true},
      {"1e+20", true},
      {"-0.0", true},
      {std::string(127, '[') + std::string(127, ']'), true},
      {R"({"b":1,"a":2})", false},           // keys out of order
      {R"({"a":1,"a":2})", false},           // repeated key
      {R"({"a\n":1})", false},               // escaped key: re-printed to be sure
      {R"({"a": 1})", false},                // whitespace
      {" 1", false},
      {R"("\/")", false},                    // needless escape
      {R"("\u00e9")", false},
      {R"("\u000A")", false},                // upper-case hex
      {R"("\u000a")", false},                // has a short form
      {"\"\x01\"", false},                   // raw control character
      {"\"\xC3\"", false},                   // cut UTF-8
      {"-0", false},
      {"1.50", false},
      {"2", true},
      {"2.0", true},
      {"1E5", false},
      {"\"\xC3\xA9\\u007f\"", false},            // DEL prints as it is
      {"18446744073709551616", false},       // becomes a float
      {"-9223372036854775809", false},
      {"1e400", false},                      // out of range: the parser's error
      {std::string(128, '[') + std::string(128, ']'), false},
      {"[1,]", false},
      {"tru", false},
      {"", false},
      {"1 2", false},
  };
  // False cases are not parsed and printed here, because a false answer may still belong to a
  // canonical text.
  for (const Case& c : cases) {
    EXPECT_EQ(is_canonical_json(c.text), c.canonical) << c.text;
    auto parsed = parse_json(c.text);
    if (c.canonical) {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(print_json(*parsed), c.text);
    }
  }
}

}  // namespace
}  // namespace quorix

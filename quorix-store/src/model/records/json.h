// Strict JSON text <-> value, shared by claim payloads, metadata and the
// Python binding, so that every stored JSON text follows one set of rules.
//
// parse_json: the whole text must be one JSON value, optionally surrounded
// by JSON whitespace (blank, tab, line feed, carriage return). Arrays and
// objects nest at most 127 levels. A repeated object key keeps its last
// value. A number without fraction or exponent becomes an unsigned 64-bit
// integer when it is not negative and fits, a signed 64-bit integer when it
// is negative and fits, a double otherwise; a number outside the double range
// fails instead of becoming infinity. Failures are texts of the form
// "<message> at line <L> column <C>".
//
// is_canonical_json: whether `text` parses and prints back as exactly
// itself, answered without building a value. It may answer false for a
// canonical text it does not recognise (an object key holding an escape),
// so false only means "parse and print to be sure"; true is always right.
//
// print_json: the compact canonical text: no whitespace, object keys in
// ascending byte order, the shortest float text that reads back to the same
// double (keeping ".0" so that 2.0 stays a float), and only the escapes JSON
// requires.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/base/expected.h"

namespace quorix {

using JsonValue = nlohmann::json;

Expected<JsonValue, std::string> parse_json(std::string_view text);

bool is_canonical_json(std::string_view text);

std::string print_json(const JsonValue& value);
void print_json_to(const JsonValue& value, std::string& out);

}  // namespace quorix

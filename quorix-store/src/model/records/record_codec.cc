/*
 * Implements RecordReader's out-of-line reads and the UTF-8 check. Reads go through take, and
 * failures are sticky: fail keeps the first error and moves the position to the end, so every
 * later read runs out of data and returns a zero value. A text is validated before the position
 * moves past it. The list, map and set readers read a count, reserve a capped amount, read
 * elements only while ok(), and clear themselves on failure, so a failed decode yields empty
 * containers rather than partial ones.
 */
#include "model/records/record_codec.h"

namespace quorix {
namespace {

constexpr char kEndOfData[] = "io error: unexpected end of file";

// Length of the UTF-8 sequence a lead byte starts; 0 for an invalid lead.
int utf8_sequence_width(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF5) return 4;
  return 0;
}

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// The allowed range of the second byte, which excludes overlong forms,
// surrogates and code points above U+10FFFF.
bool second_byte_allowed(uint8_t lead, uint8_t b) {
  // E0 excludes overlong three-byte forms, ED excludes surrogates, F0 excludes overlong four-byte
  // forms, and F4 caps the value at U+10FFFF.
  switch (lead) {
    case 0xE0: return b >= 0xA0 && b <= 0xBF;
    case 0xED: return b >= 0x80 && b <= 0x9F;
    case 0xF0: return b >= 0x90 && b <= 0xBF;
    case 0xF4: return b >= 0x80 && b <= 0x8F;
    default: return is_continuation(b);
  }
}

std::string invalid_sequence(size_t bytes, size_t index) {
  return "invalid utf-8 sequence of " + std::to_string(bytes) + " bytes from index " +
         std::to_string(index);
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Runs of ASCII are the common case; skip them eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    const uint8_t lead = s[i];
    const int width = utf8_sequence_width(lead);
    // The word that stopped the fast loop may begin with ASCII bytes, so those are stepped over
    // one at a time.
    if (width == 1) {
      ++i;
      continue;
    }
    if (width == 0) return invalid_sequence(1, i);
    for (int k = 1; k < width; ++k) {
      // A sequence cut off by the end of the text reports its lead's index, e.g. index 0 for
      // "\xe2\x82".
      if (i + k >= n) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      const bool good = k == 1 ? second_byte_allowed(lead, s[i + 1]) : is_continuation(s[i + k]);
      // The reported length is the index of the bad byte within the sequence, so a two-byte lead
      // followed by '(' reports "sequence of 1 bytes".
      if (!good) return invalid_sequence(static_cast<size_t>(k), i);
    }
    i += static_cast<size_t>(width);
  }
  return std::nullopt;
}

void RecordReader::fail(std::string text) {
  if (!error_) error_ = DecodeError{std::move(text)};
  // Moving the position to the end makes remaining() zero, so any read after a failure also fails
  // instead of returning data.
  pos_ = data_.size();
}

void RecordReader::fail_end_of_data() { fail(kEndOfData); }

double RecordReader::f64() {
  // After a failure u64 returns 0, whose bits reinterpret as +0.0.
  uint64_t bits = u64();
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

std::string RecordReader::text() { return std::string(text_view()); }

std::string_view RecordReader::text_view() {
  const uint64_t length = u64();
  if (error_) return {};
  // The length is compared with the bytes left before it is used, so a corrupt length cannot
  // reserve or copy anything.
  if (length > remaining()) {
    fail("io error: ");
    return {};
  }
  std::string_view bytes = data_.substr(pos_, static_cast<size_t>(length));
  if (auto bad = utf8_error(bytes)) {
    fail("string is not valid utf8: " + *bad);
    return {};
  }
  // The position advances only after validation, so an invalid text leaves the error set and
  // consumes nothing.
  pos_ += bytes.size();
  return bytes;
}

std::string_view RecordReader::text_run(uint64_t count) {
  // The returned view runs from here to the end of the last text, including each 8-byte length
  // prefix; a count of 0 gives an empty view.
  const size_t start = pos_;
  for (uint64_t i = 0; i < count && ok(); ++i) text_view();
  if (error_) return {};
  return data_.substr(start, pos_ - start);
}

std::string_view RecordReader::fixed_run(uint64_t count, size_t width) {
  if (error_) return {};
  // Dividing the remainder instead of multiplying the count keeps a huge count from overflowing.
  // With 20 bytes left and width 8, a count of 2 passes and a count of 3 fails.
  if (count > remaining() / width) {
    fail(kEndOfData);
    return {};
  }
  const size_t size = static_cast<size_t>(count) * width;
  const char* start = nullptr;
  if (!take(size, &start)) return {};
  return {start, size};
}

bool RecordReader::option_tag() {
  const uint8_t tag = u8();
  if (error_) return false;
  if (tag > 1) {
    fail("tag for enum is not valid, found " + std::to_string(tag));
    return false;
  }
  return tag == 1;
}

std::optional<std::string> RecordReader::optional_text() {
  // Returns nullopt both when the value is absent and on failure; the caller tells these apart
  // with ok().
  if (!option_tag()) return std::nullopt;
  std::string value = text();
  if (error_) return std::nullopt;
  return value;
}

std::vector<std::string> RecordReader::text_list() {
  const uint64_t count = u64();
  std::vector<std::string> list;
  if (error_) return list;
  // reserve_count caps the reserve at 1 MiB worth of elements, so a forged count costs no more
  // memory than that before reading fails.
  list.reserve(reserve_count(count, sizeof(std::string)));
  for (uint64_t i = 0; i < count && ok(); ++i) list.push_back(text());
  if (error_) list.clear();
  return list;
}

std::vector<double> RecordReader::f64_list() {
  const uint64_t count = u64();
  std::vector<double> list;
  if (error_) return list;
  list.reserve(reserve_count(count, sizeof(double)));
  for (uint64_t i = 0; i < count && ok(); ++i) list.push_back(f64());
  if (error_) list.clear();
  return list;
}

std::unordered_map<std::string, std::string> RecordReader::text_map() {
  const uint64_t count = u64();
  std::unordered_map<std::string, std::string> map;
  if (error_) return map;
  map.reserve(reserve_count(count, 2 * sizeof(std::string)));
  for (uint64_t i = 0; i < count && ok(); ++i) {
    // Both texts are read before the error check, so a failed value never inserts a key with an
    // empty value. insert_or_assign lets a repeated key keep its later value.
    std::string key = text();
    std::string value = text();
    if (error_) break;
    map.insert_or_assign(std::move(key), std::move(value));
  }
  if (error_) map.clear();
  return map;
}

std::unordered_set<std::string> RecordReader::text_set() {
  const uint64_t count = u64();
  std::unordered_set<std::string> set;
  if (error_) return set;
  set.reserve(reserve_count(count, sizeof(std::string)));
  for (uint64_t i = 0; i < count && ok(); ++i) {
    std::string item = text();
    if (error_) break;
    // Repeated items collapse, so the set can hold fewer items than the declared count.
    set.insert(std::move(item));
  }
  if (error_) set.clear();
  return set;
}

uint32_t RecordReader::variant_index(uint32_t variant_count) {
  const uint32_t index = u32();
  if (error_) return 0;
  // With variant_count 3, indexes 0 to 2 pass and 3 or more fail.
  if (index >= variant_count) {
    fail("invalid value: integer `" + std::to_string(index) + "`, expected variant index 0 <= i < " +
         std::to_string(variant_count));
    return 0;
  }
  return index;
}

}  // namespace quorix

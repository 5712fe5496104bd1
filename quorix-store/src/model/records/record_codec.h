// The record encoding shared by every stored record: fields in declaration
// order, no header; fixed-width little-endian integers and IEEE 754 floats;
// a u64 length before each text, a u64 count before each list, map and set;
// a one-byte tag (0 absent, 1 present) before each optional value; a u32
// index for each enumeration variant.
//
// Records describe their fields once, as a template over a sink:
//   template <class Sink> void encode_fields(Sink& s, const Rec& r);
// Run it over SizeSink to get the exact length, then over BufferSink to fill
// a buffer of exactly that length (encode_record does both).
//
// RecordReader decodes with a sticky error: the first failure is kept, every
// later read returns a zero value, and the caller checks ok() at the end. It
// never trusts a length or count from the bytes: a text's length is checked
// against what remains, and a container reserves at most 1 MiB ahead.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/base/expected.h"

namespace quorix {

// The failure of the record decoder; `text` is its display text.
struct DecodeError {
  std::string text;
  bool operator==(const DecodeError&) const = default;
};

template <typename T>
using DecodeResult = Expected<T, DecodeError>;

// A fixed-width unsigned integer as sizeof(U) little-endian bytes at `out`,
// and back from `bytes`: the record encoding's integers, and the single
// integers the stores keep outside records (meta values, counters).
template <typename U>
void store_little_endian(U v, char* out) {
  for (unsigned i = 0; i < sizeof(U); ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

template <typename U>
U load_little_endian(const char* bytes) {
  U v;
  std::memcpy(&v, bytes, sizeof v);
  if constexpr (std::endian::native == std::endian::big) {
    U swapped = 0;
    for (unsigned i = 0; i < sizeof(U); ++i, v >>= 8) swapped = (swapped << 8) | (v & 0xff);
    v = swapped;
  }
  return v;
}

// Counts the bytes an encoding will take.
class SizeSink {
 public:
  void u8(uint8_t) { size_ += 1; }
  void u32(uint32_t) { size_ += 4; }
  void u64(uint64_t) { size_ += 8; }
  void i64(int64_t) { size_ += 8; }
  void f64(double) { size_ += 8; }
  void text(std::string_view s) { size_ += 8 + s.size(); }
  uint64_t size() const { return size_; }

 private:
  uint64_t size_ = 0;
};

// Writes into a buffer whose exact size is known in advance.
class BufferSink {
 public:
  explicit BufferSink(char* out) : out_(out) {}
  void u8(uint8_t v) { *out_++ = static_cast<char>(v); }
  void u32(uint32_t v) { put_le(v); }
  void u64(uint64_t v) { put_le(v); }
  void i64(int64_t v) { put_le(static_cast<uint64_t>(v)); }
  void f64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put_le(bits);
  }
  void text(std::string_view s) {
    put_le(static_cast<uint64_t>(s.size()));
    if (!s.empty()) std::memcpy(out_, s.data(), s.size());
    out_ += s.size();
  }
  char* position() const { return out_; }

 private:
  template <typename U>
  void put_le(U v) {
    store_little_endian(v, out_);
    out_ += sizeof(U);
  }
  char* out_;
};

// Field helpers written once for both sinks.
template <typename Sink>
void encode_optional_text(Sink& s, const std::optional<std::string>& v) {
  s.u8(v ? 1 : 0);
  if (v) s.text(*v);
}

template <typename Sink>
void encode_text_list(Sink& s, const std::vector<std::string>& list) {
  s.u64(list.size());
  for (const auto& item : list) s.text(item);
}

template <typename Sink, typename Map>
void encode_text_map(Sink& s, const Map& map) {
  s.u64(map.size());
  for (const auto& [key, value] : map) {
    s.text(key);
    s.text(value);
  }
}

template <typename Sink, typename Set>
void encode_text_set(Sink& s, const Set& set) {
  s.u64(set.size());
  for (const auto& item : set) s.text(item);
}

// Encodes `record` with its encode_fields overload into one exact-size
// allocation.
template <typename Record>
std::string encode_record(const Record& record) {
  SizeSink sizer;
  encode_fields(sizer, record);
  std::string out(sizer.size(), '\0');
  BufferSink sink(out.data());
  encode_fields(sink, record);
  return out;
}

template <typename Record>
uint64_t encoded_record_size(const Record& record) {
  SizeSink sizer;
  encode_fields(sizer, record);
  return sizer.size();
}

class RecordReader {
 public:
  // Containers reserve room for at most this many bytes before their
  // elements have actually been read.
  static constexpr uint64_t kReserveLimitBytes = 1 << 20;

  explicit RecordReader(std::string_view data) : data_(data) {}

  bool ok() const { return !error_; }
  const DecodeError& error() const { return *error_; }
  DecodeError take_error() { return std::move(*error_); }
  size_t position() const { return pos_; }
  size_t remaining() const { return data_.size() - pos_; }

  uint8_t u8() {
    const char* p;
    return take(1, &p) ? static_cast<uint8_t>(*p) : 0;
  }
  uint32_t u32() { return little_endian<uint32_t>(); }
  uint64_t u64() { return little_endian<uint64_t>(); }
  int64_t i64() { return static_cast<int64_t>(u64()); }
  double f64();
  // A text; its bytes must be valid UTF-8.
  std::string text();
  // The same text as a view into the data, copying nothing.
  std::string_view text_view();
  // `count` texts read one after another as text_view reads them; the view
  // covers them all, length prefixes included.
  std::string_view text_run(uint64_t count);
  // `count` values of `width` bytes each, as they sit in the data.
  std::string_view fixed_run(uint64_t count, size_t width);
  // An option tag: true when a value follows. A tag other than 0 or 1 fails.
  bool option_tag();
  std::optional<std::string> optional_text();
  std::vector<std::string> text_list();
  std::vector<double> f64_list();
  // Later entries replace earlier ones with the same key.
  std::unordered_map<std::string, std::string> text_map();
  std::unordered_set<std::string> text_set();
  // Reads an enumeration's u32 variant index; an index of `variant_count` or
  // more fails with the "invalid value" text.
  uint32_t variant_index(uint32_t variant_count);

  // How many elements of `element_size` bytes to reserve for a declared count.
  static size_t reserve_count(uint64_t declared, size_t element_size) {
    uint64_t cap = kReserveLimitBytes / (element_size ? element_size : 1);
    return static_cast<size_t>(declared < cap ? declared : cap);
  }

  // Records the first failure; later ones are ignored.
  void fail(std::string text);

 private:
  // Reads are inline: a claim's decode is mostly lengths and short texts.
  bool take(size_t n, const char** out) {
    if (error_) return false;
    if (remaining() < n) {
      fail_end_of_data();
      return false;
    }
    *out = data_.data() + pos_;
    pos_ += n;
    return true;
  }
  template <typename U>
  U little_endian() {
    const char* p;
    return take(sizeof(U), &p) ? load_little_endian<U>(p) : 0;
  }
  void fail_end_of_data();

  std::string_view data_;
  size_t pos_ = 0;
  std::optional<DecodeError> error_;
};

// Decodes a record with its decode_fields(RecordReader&) -> Record function;
// the result is the record, or the reader's first error.
template <typename Record, typename Fn>
DecodeResult<Record> decode_record(std::string_view bytes, Fn&& decode_fields) {
  RecordReader reader(bytes);
  Record record = decode_fields(reader);
  if (!reader.ok()) return unexpected(reader.take_error());
  return record;
}

// The UTF-8 validation message for `bytes`, or none when valid:
// "invalid utf-8 sequence of N bytes from index I" or
// "incomplete utf-8 byte sequence from index I".
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace quorix

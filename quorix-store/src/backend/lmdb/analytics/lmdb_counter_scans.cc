/*
 * Decodes stored counter values and turns a whole count database, or a dup-sorted index, into a
 * key-to-count map, on top of the UTF-8 entry walk. count_dup_runs depends on that walk delivering
 * all values of one key one after another.
 */
#include "backend/lmdb/analytics/lmdb_counter_scans.h"

#include <cstring>
#include <string>

#include "model/records/record_codec.h"

namespace quorix {

std::optional<uint64_t> count_of_value(std::string_view value) {
  if (value.size() < 8) return std::nullopt;
  uint64_t count = 0;
  // Folds the first 8 bytes most significant first: bytes 0,0,0,0,0,0,1,2 give (1 << 8) | 2 = 258.
  // Any bytes past the eighth are ignored.
  for (size_t i = 0; i < 8; ++i) count = (count << 8) | static_cast<uint8_t>(value[i]);
  return count;
}

std::optional<uint64_t> conf_count_of_value(std::string_view value) {
  if (value.size() < 8) return std::nullopt;
  return load_little_endian<uint64_t>(value.data());
}

std::optional<ConfPair> conf_pair_of_value(std::string_view value) {
  if (value.size() < 16) return std::nullopt;
  ConfPair pair{.count = load_little_endian<uint64_t>(value.data())};
  const uint64_t bits = load_little_endian<uint64_t>(value.data() + 8);
  // Copies the raw bits into sum rather than converting the integer, so sum keeps the exact stored
  // bit pattern.
  std::memcpy(&pair.sum, &bits, sizeof bits);
  return pair;
}

CountMap collect_counter_map(const lmdb::Txn& txn, lmdb::Dbi db) {
  CountMap counts;
  for_each_text_entry(txn, db, [&](std::string_view key, std::string_view value) {
    // emplace leaves the first count in place if a key comes up again.
    if (auto count = count_of_value(value)) counts.emplace(key, *count);
  });
  return counts;
}

CountMap count_dup_runs(const lmdb::Txn& txn, lmdb::Dbi index) {
  CountMap runs;
  // LMDB hands out a key's values together, so each key is one run.
  std::string run_key;
  uint64_t run_length = 0;
  for_each_text_entry(txn, index, [&](std::string_view key, std::string_view seq) {
    if (seq.size() < 8) return;
    // The run_length guard makes the very first entry start a run even when its key equals the
    // initially empty run_key.
    if (run_length > 0 && key == run_key) {
      ++run_length;
      return;
    }
    // A new key closes the previous run before this one starts.
    if (run_length > 0) runs[run_key] = run_length;
    run_key.assign(key);
    run_length = 1;
  });
  // Flushes the last run; an empty index never sets run_length and yields an empty map.
  if (run_length > 0) runs[run_key] = run_length;
  return runs;
}

}  // namespace quorix

// The recounts over a claim that bulk-load mode let in although some of its
// counter keys are longer than LMDB stores: they skip exactly those keys,
// say how many in a warning, and complete.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/lmdb/layout/lmdb_counters.h"
#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/testing/lmdb_write_test_support.h"
#include "model/base/log.h"

namespace quorix {
namespace {

using testing_support::DbDump;
using testing_support::DbEntries;
using testing_support::dump_databases;
using testing_support::open_backend;
using testing_support::seq_key;
using testing_support::TempDir;
using testing_support::write_claim_fixture;

// Shared by every test of the fixture: SetUp clears it and installs record_warning as the log
// sink, TearDown removes the sink, so each test sees only its own LMDB warnings.
std::vector<std::string> g_warnings;
void record_warning(LogLevel level, std::string_view target, std::string_view message) {
  if (level == LogLevel::Warn && target == kLmdbLogTarget) g_warnings.emplace_back(message);
}

const std::string kSubject(500, 's');
const std::string kPredicate(20, 'p');

// subject 0x1F predicate has 521 bytes and the predicate type 600: the write
// path refuses this claim, bulk-load mode stores it.
Claim oversized_claim() {
  // Sizes: subject, 0x1F and predicate make 500 + 1 + 20 = 521 bytes, too long for LMDB, while
  // "s…" 0x1F "doi:1" makes 506 bytes and is stored, as expected_entity_src shows.
  Claim claim = write_claim_fixture("big");
  claim.subject.id = kSubject;
  claim.predicate = {kPredicate, std::string(600, 't')};
  return claim;
}

// Counter values as the dump holds them, built with the encoders the recounts use, so the
// comparisons do not depend on their byte layout.
std::string count(uint64_t n) {
  const auto bytes = count_bytes(n);
  return {bytes.data(), bytes.size()};
}
std::string conf(uint64_t n, double sum) {
  const auto bytes = conf_pair_bytes({n, sum});
  return {bytes.data(), bytes.size()};
}

// What the storable keys of oversized_claim() count (confidence 0.5).
DbEntries expected_entity_pred() { return {{"gene:b\x1F" + kPredicate, count(1)}}; }
DbEntries expected_entity_src() {
  return {{"gene:b\x1F" "doi:1", conf(1, 0.5)}, {kSubject + "\x1F" "doi:1", conf(1, 0.5)}};
}
// This key would be 20 + 1 + 500 + 1 + 6 = 528 bytes; it is cut to its first 500 bytes and kept,
// not skipped.
DbEntries expected_pred_pair() {
  return {{(kPredicate + "\x1F" + kSubject + "\x1F" "gene:b").substr(0, 500), conf(1, 0.5)}};
}

LmdbBackend bulk_loaded_store(const TempDir& dir) {
  // The first insert must fail in normal mode; only bulk_load_mode lets the claim in, so the store
  // holds exactly one claim.
  LmdbBackend backend = open_backend(dir);
  EXPECT_FALSE(backend.insert_claim(oversized_claim()));
  backend.bulk_load_mode = true;
  EXPECT_TRUE(backend.insert_claim(oversized_claim()));
  return backend;
}

class CounterKeyLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    g_warnings.clear();
    set_log_sink(record_warning);
  }
  void TearDown() override { set_log_sink(nullptr); }
};

TEST_F(CounterKeyLimit, RebuildSkipsKeysLmdbCannotStore) {
  TempDir dir;
  LmdbBackend backend = bulk_loaded_store(dir);
  // Two runs show the rebuild gives the same counts again, and warns on each run, hence two
  // identical warnings below.
  for (int run = 0; run < 2; ++run) {
    auto rebuilt = backend.rebuild_counters();
    ASSERT_TRUE(rebuilt) << rebuilt.error().message();
  }
  const DbDump after = dump_databases(backend);
  // The 600-byte predicate type is the only key of this database, and it is skipped.
  EXPECT_FALSE(after.contains("pred_type_counts"));
  EXPECT_EQ(after.at("pred_id_counts"), (DbEntries{{kPredicate, count(1)}}));
  EXPECT_EQ(after.at("src_type_counts"), (DbEntries{{"paper", count(1)}}));
  EXPECT_EQ(after.at("entity_pred_counts"), expected_entity_pred());
  EXPECT_EQ(after.at("entity_src_counts"), expected_entity_src());
  EXPECT_EQ(after.at("pred_pair_counts"), expected_pred_pair());
  ASSERT_EQ(after.at("claim_summaries").size(), 1u);
  EXPECT_EQ(after.at("claim_summaries")[0].first, seq_key(0));
  // The two skipped keys are the 521-byte subject/predicate key and the 600-byte type key.
  const std::string warning = "rebuild_counters: skipped 2 counter keys LMDB cannot store";
  EXPECT_EQ(g_warnings, (std::vector<std::string>{warning, warning}));
}

TEST_F(CounterKeyLimit, CounterBackfillSkipsKeysLmdbCannotStore) {
  TempDir dir;
  LmdbBackend backend = bulk_loaded_store(dir);
  EXPECT_EQ(backend.backfill_claim_summaries().value(), 1u);
  auto counted = backend.backfill_analytics_counters();
  ASSERT_TRUE(counted) << counted.error().message();
  EXPECT_EQ(*counted, 1u);
  const DbDump after = dump_databases(backend);
  EXPECT_EQ(after.at("entity_pred_counts"), expected_entity_pred());
  EXPECT_EQ(after.at("entity_src_counts"), expected_entity_src());
  EXPECT_EQ(after.at("pred_pair_counts"), expected_pred_pair());
  // Only the 521-byte subject/predicate key falls in the databases this backfill fills, so it
  // skips one key.
  const std::string warning =
      "backfill_analytics_counters: skipped 1 counter keys LMDB cannot store";
  EXPECT_EQ(g_warnings, std::vector<std::string>{warning});
}

}  // namespace
}  // namespace quorix

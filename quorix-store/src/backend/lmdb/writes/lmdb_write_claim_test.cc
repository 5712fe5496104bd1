/*
 * Tests write_claim by writing fixture claims in one committed transaction and comparing full
 * dumps of every database with entries. Expected counter, confidence-pair and timestamp values are
 * built with the same encoders the writers use, so the dumps compare byte for byte. The cases
 * cover the full set of entries for one claim, bulk-load mode, key length limits and cuts at
 * character boundaries, empty optional keys, counters that grow across claims, and the puts a
 * failed claim leaves in the caller's transaction.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "backend/lmdb/layout/lmdb_claim_plan.h"
#include "backend/lmdb/layout/lmdb_counters.h"
#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/testing/lmdb_write_test_support.h"
#include "model/records/claim_summary.h"
#include "model/records/stored_claim.h"

namespace quorix {
namespace {

using testing_support::DbDump;
using testing_support::dump_databases;
using testing_support::open_backend;
using testing_support::seq_key;
using testing_support::TempDir;
using testing_support::write_claim_fixture;

// The first claim's sequence number; further claims in write_claims take 8, 9 and so on.
constexpr uint64_t kSeq = 7;
const std::string kBadValsize =
    "MDB_BAD_VALSIZE: Unsupported size of key/DB name/data, or wrong DUPFIXED size";

// Encodes an expected count in the writers' own byte form.
std::string count(uint64_t n) {
  const auto bytes = count_bytes(n);
  return {bytes.data(), bytes.size()};
}
// Encodes an expected (count, confidence sum) pair, as stored in the confidence counters.
std::string pair(uint64_t n, double sum) {
  const auto bytes = conf_pair_bytes({n, sum});
  return {bytes.data(), bytes.size()};
}
// Encodes an expected timestamp_idx key.
std::string ts(int64_t timestamp) {
  const auto bytes = timestamp_key(timestamp);
  return {bytes.data(), bytes.size()};
}

// Writes the claims under kSeq, kSeq + 1, ... in one committed transaction.
void write_claims(const LmdbBackend& backend, const std::vector<Claim>& claims) {
  // An ASSERT inside this void helper returns only from the helper; the calling test carries on
  // with the failure already recorded.
  auto txn = backend.env->begin_write();
  ASSERT_TRUE(txn);
  uint64_t seq = kSeq;
  for (const Claim& claim : claims) {
    auto written = backend.write_claim(*txn, seq++, claim);
    ASSERT_TRUE(written) << written.error().message();
  }
  ASSERT_EQ(txn->commit(), 0);
}

class WriteClaimTest : public ::testing::Test {
 protected:
  void write(const std::vector<Claim>& claims) { write_claims(backend_, claims); }

  TempDir dir_;
  LmdbBackend backend_ = open_backend(dir_);
};

TEST_F(WriteClaimTest, OneClaimWritesEveryEntry) {
  const Claim claim = write_claim_fixture("c1");
  write({claim});
  const std::string seq = seq_key(kSeq);
  // Adjacency goes both ways, while causal_adj holds one subject-and-predicate key pointing at the
  // object; the fixture's confidence of 0.5 appears in each confidence pair.
  const DbDump expected = {
      {"claims", {{seq, *encode_stored_claim(claim)}}},
      {"claim_id_idx", {{"c1", seq}}},
      {"content_id_idx", {{"content", seq}}},
      {"entity_claims_idx", {{"gene:a", seq}, {"gene:b", seq}}},
      {"adjacency_idx", {{"gene:a", "gene:b"}, {"gene:b", "gene:a"}}},
      {"causal_adj", {{"gene:a\x1F" "activates", "gene:b"}}},
      {"timestamp_idx", {{ts(-5), seq}}},
      {"source_idx", {{"doi:1", seq}}},
      {"predicate_idx", {{"activates", seq}}},
      {"namespace_idx", {{"ns", seq}}},
      {"project_idx", {{"proj", seq}}},
      {"pred_type_counts", {{"causal", count(1)}}},
      {"pred_id_counts", {{"activates", count(1)}}},
      {"src_type_counts", {{"paper", count(1)}}},
      {"claim_summaries", {{seq, encode_record(ClaimSummary::from_claim(claim))}}},
      {"entity_pred_counts", {{"gene:a\x1F" "activates", count(1)}, {"gene:b\x1F" "activates", count(1)}}},
      {"entity_src_counts", {{"gene:a\x1F" "doi:1", pair(1, 0.5)}, {"gene:b\x1F" "doi:1", pair(1, 0.5)}}},
      {"pred_pair_counts", {{"activates\x1F" "gene:a\x1F" "gene:b", pair(1, 0.5)}}},
  };
  EXPECT_EQ(dump_databases(backend_), expected);
}

TEST_F(WriteClaimTest, BulkLoadModeWritesTheIndexEntriesOnly) {
  backend_.bulk_load_mode = true;
  write({write_claim_fixture("c1")});
  DbDump dump = dump_databases(backend_);
  // Of the 18 databases in the full dump, the seven counter and summary databases get nothing.
  EXPECT_EQ(dump.size(), 11u);
  for (const char* name : {"claims", "claim_id_idx", "content_id_idx", "entity_claims_idx",
                           "adjacency_idx", "causal_adj", "timestamp_idx", "source_idx",
                           "predicate_idx", "namespace_idx", "project_idx"}) {
    EXPECT_TRUE(dump.contains(name)) << name;
  }
}

// The databases where the keys of subject, object and predicate land.
struct KeyedEntries {
  std::vector<std::string> entity_claims;
  std::vector<std::string> adjacency;
  std::vector<std::string> causal_adj;
  std::vector<std::string> entity_pred;
  std::vector<std::string> entity_src;
  std::vector<std::string> pred_pair;
};

// Gathers only the keys of these six databases; a database with no entries gives an empty list.
KeyedEntries keyed_entries(const DbDump& dump) {
  auto keys = [&](const char* name) {
    std::vector<std::string> out;
    if (auto found = dump.find(name); found != dump.end()) {
      for (const auto& entry : found->second) out.push_back(entry.first);
    }
    return out;
  };
  return {keys("entity_claims_idx"),  keys("adjacency_idx"),     keys("causal_adj"),
          keys("entity_pred_counts"), keys("entity_src_counts"), keys("pred_pair_counts")};
}

// Traced limits: entity keys over 490 bytes are skipped, the causal key s480+"\x1F"+"activates" is
// 490 bytes and kept, entity_src cuts the entity to 470 bytes, and the pair key is cut to 500
// bytes: 17 bytes of "activates\x1Fgene:a\x1F" plus 483.
TEST_F(WriteClaimTest, KeyCutsAndSkips) {
  using Keys = std::vector<std::string>;
  const std::string o489 = std::string(489, 'o');
  const std::string o490 = std::string(490, 'o');
  // A cut at 490 bytes would split 'é', so entity_pred_counts gets only the 489 ASCII bytes.
  const std::string o491 = o489 + "\xC3\xA9";  // 'é' spans bytes 489 and 490
  const std::string s480 = std::string(480, 's');
  const std::string s481 = std::string(481, 's');
  const std::string x482 = std::string(482, 'x');
  const struct {
    const char* name;
    std::function<void(Claim&)> change;
    KeyedEntries expected;
  } cases[] = {
      {"self-loop", [](Claim& c) { c.object.id = "gene:a"; },
       {Keys{"gene:a"}, Keys{}, Keys{"gene:a\x1F" "activates"}, Keys{"gene:a\x1F" "activates"},
        Keys{"gene:a\x1F" "doi:1"}, Keys{"activates\x1F" "gene:a\x1F" "gene:a"}}},
      {"object of 490 bytes is used whole", [&](Claim& c) { c.object.id = o490; },
       {Keys{"gene:a", o490}, Keys{"gene:a", o490}, Keys{"gene:a\x1F" "activates"},
        Keys{"gene:a\x1F" "activates", o490 + "\x1F" "activates"},
        Keys{"gene:a\x1F" "doi:1", o490.substr(0, 470) + "\x1F" "doi:1"},
        Keys{"activates\x1F" "gene:a\x1F" + o490.substr(0, 483)}}},
      {"object of 491 bytes is skipped, and cut before a split character",
       [&](Claim& c) { c.object.id = o491; },
       {Keys{"gene:a"}, Keys{}, Keys{}, Keys{"gene:a\x1F" "activates", o489 + "\x1F" "activates"},
        Keys{"gene:a\x1F" "doi:1", o489.substr(0, 470) + "\x1F" "doi:1"},
        Keys{"activates\x1F" "gene:a\x1F" + o489.substr(0, 483)}}},
      {"causal key of 490 bytes", [&](Claim& c) { c.subject.id = s480; },
       {Keys{"gene:b", s480}, Keys{"gene:b", s480}, Keys{s480 + "\x1F" "activates"},
        Keys{"gene:b\x1F" "activates", s480 + "\x1F" "activates"},
        Keys{"gene:b\x1F" "doi:1", s480 + "\x1F" "doi:1"},
        Keys{"activates\x1F" + s480 + "\x1F" "gene:b"}}},
      {"causal key of 491 bytes is skipped", [&](Claim& c) { c.subject.id = s481; },
       {Keys{"gene:b", s481}, Keys{"gene:b", s481}, Keys{},
        Keys{"gene:b\x1F" "activates", s481 + "\x1F" "activates"},
        Keys{"gene:b\x1F" "doi:1", s481 + "\x1F" "doi:1"},
        Keys{"activates\x1F" + s481 + "\x1F" "gene:b"}}},
      {"pair key cut before a split character",
       [&](Claim& c) { c.object.id = x482 + "\xE2\x82\xAC"; },  // '€' spans bytes 499-501
       {Keys{"gene:a", x482 + "\xE2\x82\xAC"}, Keys{"gene:a", x482 + "\xE2\x82\xAC"},
        Keys{"gene:a\x1F" "activates"},
        Keys{"gene:a\x1F" "activates", x482 + "\xE2\x82\xAC\x1F" "activates"},
        Keys{"gene:a\x1F" "doi:1", x482.substr(0, 470) + "\x1F" "doi:1"},
        Keys{"activates\x1F" "gene:a\x1F" + x482}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own store so that its dump holds only its own claim.
    TempDir dir;
    const LmdbBackend backend = open_backend(dir);
    Claim claim = write_claim_fixture("c1");
    c.change(claim);
    write_claims(backend, {claim});
    const KeyedEntries got = keyed_entries(dump_databases(backend));
    EXPECT_EQ(got.entity_claims, c.expected.entity_claims);
    EXPECT_EQ(got.adjacency, c.expected.adjacency);
    EXPECT_EQ(got.causal_adj, c.expected.causal_adj);
    EXPECT_EQ(got.entity_pred, c.expected.entity_pred);
    EXPECT_EQ(got.entity_src, c.expected.entity_src);
    EXPECT_EQ(got.pred_pair, c.expected.pred_pair);
  }
}

TEST_F(WriteClaimTest, EmptyOptionalKeysWriteNoEntry) {
  Claim claim = write_claim_fixture("c1");
  claim.namespace_.clear();
  claim.provenance.project = "";
  claim.predicate.predicate_type.clear();
  claim.provenance.source_type.clear();
  write({claim});
  claim.claim_id = "c2";
  claim.provenance.project.reset();
  // c2 covers an absent project, where c1 covered an empty one; neither writes to project_idx.
  write({claim});
  const DbDump dump = dump_databases(backend_);
  for (const char* name : {"namespace_idx", "project_idx", "pred_type_counts", "src_type_counts"}) {
    EXPECT_FALSE(dump.contains(name)) << name;
  }
}

TEST_F(WriteClaimTest, SecondClaimRaisesTheCounters) {
  Claim first = write_claim_fixture("c1");
  Claim second = write_claim_fixture("c2");
  second.object.id = "gene:c";
  second.confidence = 0.25;
  write({first, second});
  const DbDump dump = dump_databases(backend_);
  // Entries come back in key order, so front() is subject gene:a's key.
  EXPECT_EQ(dump.at("entity_pred_counts").front(),
            std::make_pair(std::string("gene:a\x1F" "activates"), count(2)));
  // Count 2 with confidence sum 0.5 + 0.25 = 0.75.
  EXPECT_EQ(dump.at("entity_src_counts").front(),
            std::make_pair(std::string("gene:a\x1F" "doi:1"), pair(2, 0.75)));
  EXPECT_EQ(dump.at("pred_id_counts").front().second, count(2));
}

TEST_F(WriteClaimTest, FailureLeavesTheEarlierPutsInTheCallersTransaction) {
  Claim claim = write_claim_fixture("c1");
  // An empty content_id is an empty key, which LMDB refuses with MDB_BAD_VALSIZE.
  claim.content_id.clear();
  auto txn = backend_.env->begin_write();
  ASSERT_TRUE(txn);
  auto written = backend_.write_claim(*txn, kSeq, claim);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "ProvenanceError: put content_id_idx: " + kBadValsize);
  std::string_view value;
  // The puts made before the failing step are still visible in the open transaction;
  // entity_claims_idx, which comes after, was never reached.
  EXPECT_EQ(txn->get(backend_.dbs.claims, seq_key(kSeq), value), 0);
  EXPECT_EQ(txn->get(backend_.dbs.claim_id_idx, "c1", value), 0);
  EXPECT_EQ(txn->get(backend_.dbs.entity_claims_idx, "gene:a", value), MDB_NOTFOUND);
}

}  // namespace
}  // namespace quorix

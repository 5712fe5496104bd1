/*
 * Checks that the chunked batch insert leaves the same database contents as the reference writes,
 * and handles failing claims the same way. It covers clean batches in normal and bulk-load mode,
 * claims that break a limit or meet a planted entry, an injected put failure at every put,
 * repeated map-full faults and a genuinely full map. Each test builds a reference backend from the
 * claims expected to survive. It then compares full database dumps, the returned count, next_seq
 * and the captured standard-error lines.
 */
#include "backend/lmdb/writes/lmdb_claim_chunk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "backend/lmdb/testing/lmdb_write_test_support.h"

namespace quorix {
namespace {

using testing_support::DbDump;
using testing_support::dump_after_inserting;
using testing_support::dump_databases;
using testing_support::chunk_tuning;
using testing_support::install_fault_plan;
using testing_support::open_backend;
using testing_support::put_raw;
using testing_support::TempDir;
using testing_support::write_claim_fixture;

// Claims that share subjects, objects, predicates and sources in many
// combinations (self-loops, alias predicates, empty optional keys), with
// confidences whose float sums depend on the order of addition.
std::vector<Claim> overlapping_claims(size_t n) {
  // The counts here (4, 3, 13, 11, 5, 2, 9) are mostly coprime, so the claims mix subjects,
  // objects, predicates and sources in many combinations.
  const char* predicates[] = {"activates", "inhibits", "same_as", "binds"};
  const char* types[] = {"causal", "", "assoc"};
  std::vector<Claim> claims;
  for (size_t i = 0; i < n; ++i) {
    Claim claim = write_claim_fixture("c" + std::to_string(i));
    claim.content_id = "content" + std::to_string(i % 7);
    // The subject cycles through 13 ids and the object through 11. At i = 0 both are e0, which
    // gives a self-loop.
    claim.subject.id = "e" + std::to_string(i * 7 % 13);
    claim.object.id = "e" + std::to_string(i * 3 % 11);
    claim.predicate = {predicates[i % 4], types[i % 3]};
    claim.provenance.source_id = "s" + std::to_string(i % 5);
    claim.provenance.source_type = types[(i + 1) % 3];
    // Every fourth claim has no project; the others alternate between p0 and p1 by parity.
    claim.provenance.project = i % 4 == 0 ? std::optional<std::string>() : "p" + std::to_string(i % 2);
    // This yields 1, 1/2, 1/3 … 1/9. Most of these are not exact in binary, so float sums over
    // them depend on the order of addition.
    claim.confidence = 1.0 / static_cast<double>(1 + i % 9);
    claim.namespace_ = i % 2 ? "ns" : "";
    // Timestamps run from -2 to 2, so negative values are included.
    claim.timestamp = static_cast<int64_t>(i % 5) - 2;
    claims.push_back(std::move(claim));
  }
  return claims;
}

// Standard error is the return value, so the written count comes back through the out parameter.
std::string capture_batch(LmdbBackend& backend, std::vector<Claim> claims, uint64_t& written) {
  ::testing::internal::CaptureStderr();
  written = backend.insert_claims_batch(std::move(claims));
  return ::testing::internal::GetCapturedStderr();
}

// Splits on '\n'. A final newline adds no empty last line, because the loop ends once start
// reaches the size. For example, "x\ny\n" gives {"x", "y"}, and "" gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Small chunks cross many chunk boundaries; a large one is written whole.
TEST(ClaimChunkTest, BatchStoresWhatClaimByClaimWritesStore) {
  // With {300, 64}, the batch is split into four chunks of 64 and one of 44.
  const struct {
    size_t claims;
    uint64_t chunk;
  } sizes[] = {{300, 64}, {9000, kClaimChunk}};
  for (const auto& size : sizes) {
    // Each size runs in both normal and bulk-load mode.
    for (const bool bulk : {false, true}) {
      SCOPED_TRACE(std::to_string(size.claims) + (bulk ? " claims, bulk load" : " claims"));
      const std::vector<Claim> claims = overlapping_claims(size.claims);
      TempDir one_by_one_dir;
      LmdbBackend one_by_one = open_backend(one_by_one_dir);
      // The reference writes every claim with its index as the sequence number, all in one
      // transaction.
      one_by_one.bulk_load_mode = bulk;
      {
        auto txn = one_by_one.env->begin_write();
        ASSERT_TRUE(txn);
        for (size_t i = 0; i < claims.size(); ++i) {
          ASSERT_TRUE(one_by_one.write_claim(*txn, i, claims[i]));
        }
        ASSERT_EQ(txn->commit(), 0);
      }
      TempDir batch_dir;
      // Only the batch backend gets the chunk size under test. The reference uses the default
      // tuning.
      LmdbBackend batch = open_backend(batch_dir, chunk_tuning(size.chunk));
      batch.bulk_load_mode = bulk;
      // No claim here fails, so every claim must be counted and must consume exactly one sequence
      // number.
      EXPECT_EQ(batch.insert_claims_batch(claims), claims.size());
      EXPECT_EQ(dump_databases(batch), dump_databases(one_by_one));
      EXPECT_EQ(batch.next_seq, claims.size());
    }
  }
}

// A claim that breaks a limit fails with the error that writing it alone
// gives, leaves nothing, and its sequence number goes to the next claim.
TEST(ClaimChunkTest, FailingClaimsFailAsWritingThemAloneFails) {
  // 512 characters, used by the cases below that set a field too long.
  const std::string long_text(512, 'l');
  // An entry planted raw in one database before any write. The member pointer selects which of the
  // LmdbDatabases handles it goes to.
  const struct Damage {
    lmdb::Dbi LmdbDatabases::*db;
    std::string key;
    std::string value;
  } short_count{&LmdbDatabases::pred_type_counts, "causal", "short"},
      short_pair{&LmdbDatabases::entity_src_counts, "gene:a\x1F" "doi:1", "short"};
  // One case: a mutation of the tested claim, the bulk-load flag, and an optional planted entry.
  const struct {
    const char* name;
    std::function<void(Claim&)> change;
    bool bulk;
    std::optional<Damage> damage;
  } cases[] = {
      {"empty claim_id", [](Claim& c) { c.claim_id.clear(); }, false, {}},
      {"empty content_id", [](Claim& c) { c.content_id.clear(); }, false, {}},
      {"empty subject", [](Claim& c) { c.subject.id.clear(); }, false, {}},
      {"long subject", [&](Claim& c) { c.subject.id = long_text; }, false, {}},
      {"empty object", [](Claim& c) { c.object.id.clear(); }, false, {}},
      {"long object is skipped", [&](Claim& c) { c.object.id = long_text; }, false, {}},
      {"empty source", [](Claim& c) { c.provenance.source_id.clear(); }, false, {}},
      {"empty predicate", [](Claim& c) { c.predicate.id.clear(); }, false, {}},
      {"long namespace", [&](Claim& c) { c.namespace_ = long_text; }, false, {}},
      {"long project", [&](Claim& c) { c.provenance.project = long_text; }, false, {}},
      {"long predicate type", [&](Claim& c) { c.predicate.predicate_type = long_text; }, false, {}},
      {"long predicate type, bulk load", [&](Claim& c) { c.predicate.predicate_type = long_text; },
       true, {}},
      {"long source type", [&](Claim& c) { c.provenance.source_type = long_text; }, false, {}},
      {"long subject counter key",
       [](Claim& c) {
         // Each id is fine on its own; the case is named for the key built from the two together.
         c.subject.id = std::string(300, 's');
         c.predicate.id = std::string(300, 'p');
       },
       false, {}},
      {"long object counter key",
       [](Claim& c) {
         c.object.id = std::string(480, 'o');
         c.predicate.id = std::string(40, 'p');
       },
       false, {}},
      {"long subject source key",
       [](Claim& c) {
         c.subject.id = std::string(450, 's');
         c.provenance.source_id = std::string(100, 'd');
       },
       false, {}},
      {"long object source key",
       [](Claim& c) {
         c.object.id = std::string(470, 'o');
         c.provenance.source_id = std::string(50, 'd');
       },
       false, {}},
      {"damaged count", [](Claim&) {}, false, short_count},
      {"damaged count before a long key",
       [](Claim& c) {
         c.subject.id = std::string(300, 's');
         c.predicate.id = std::string(300, 'p');
       },
       false, short_count},
      {"short conf pair starts again", [](Claim&) {}, false, short_pair},
  };
  // The same claim is written three ways: alone, inside a batch, and as the reference store of
  // what should survive.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Claim tested = write_claim_fixture("tested");
    c.change(tested);
    // Two neighbours surround the tested claim in the batch, so a failure must not touch the
    // claims before or after it.
    std::vector<Claim> others = {write_claim_fixture("g1"), write_claim_fixture("g2")};
    for (Claim& other : others) {
      other.subject.id = "gene:" + other.claim_id;
      other.predicate.predicate_type = "other";
    }
    // All three backends get the same mode and planted entry, so any difference in the dumps can
    // only come from the write path.
    auto open_damaged = [&](const TempDir& dir) {
      LmdbBackend backend = open_backend(dir);
      backend.bulk_load_mode = c.bulk;
      if (c.damage) put_raw(*backend.env, backend.dbs.*c.damage->db, c.damage->key, c.damage->value);
      return backend;
    };

    TempDir alone_dir;
    LmdbBackend alone = open_damaged(alone_dir);
    // Stays empty if writing the claim alone succeeds; otherwise it holds the error the batch must
    // report.
    std::optional<StoreError> expected_error;
    {
      auto txn = alone.env->begin_write();
      ASSERT_TRUE(txn);
      // The transaction is never committed. Only the outcome of writing the tested claim alone is
      // kept.
      if (auto written = alone.write_claim(*txn, 0, tested); !written) expected_error = written.error();
    }

    TempDir batch_dir;
    LmdbBackend batch = open_damaged(batch_dir);
    auto plan = install_fault_plan(batch);
    uint64_t written = 0;
    // The tested claim sits between the two neighbours.
    const std::string out = capture_batch(batch, {others[0], tested, others[1]}, written);
    // Foreseen, so found before anything was written: no second try.
    EXPECT_EQ(plan->calls(LmdbFaultSite::BeginWrite), 1u);

    TempDir expected_dir;
    LmdbBackend expected = open_damaged(expected_dir);
    std::vector<Claim> stored = {others[0], others[1]};
    // The tested claim goes in the middle only if it succeeded alone. Because a failing claim's
    // sequence number passes to the next claim, inserting just the neighbours gives the same
    // numbers as the batch.
    if (!expected_error) stored.insert(stored.begin() + 1, tested);
    for (Claim& claim : stored) ASSERT_TRUE(expected.insert_claim(claim));

    // There is exactly one line carrying the error from writing alone, or nothing at all.
    EXPECT_EQ(out, expected_error ? "[quorix-store] write_claim failed: " + expected_error->message() + "\n"
                                  : "");
    EXPECT_EQ(written, stored.size());
    EXPECT_EQ(dump_databases(batch), dump_databases(expected));
  }
}

// A first, fault-free run counts how many puts the five claims need. The loop below then fails
// each of those puts in turn.
TEST(ClaimChunkTest, PutFailureAtAnyPointDropsJustThatClaim) {
  const std::vector<Claim> claims = overlapping_claims(5);
  uint64_t puts = 0;
  {
    TempDir dir;
    LmdbBackend backend = open_backend(dir);
    auto plan = install_fault_plan(backend);
    ASSERT_EQ(backend.insert_claims_batch(claims), claims.size());
    puts = plan->calls(LmdbFaultSite::Put);
  }
  std::vector<DbDump> without;  // the store holding all claims but the i-th
  for (size_t i = 0; i < claims.size(); ++i) {
    std::vector<Claim> kept = claims;
    kept.erase(kept.begin() + static_cast<ptrdiff_t>(i));
    without.push_back(dump_after_inserting(kept));
  }
  // Every put position is tried with both an I/O error and a full map.
  for (const int rc : {EIO, MDB_MAP_FULL}) {
    for (uint64_t nth = 1; nth <= puts; ++nth) {
      SCOPED_TRACE("put " + std::to_string(nth) + " fails with " + std::to_string(rc));
      TempDir dir;
      LmdbBackend backend = open_backend(dir);
      install_fault_plan(backend)->fail_nth(LmdbFaultSite::Put, nth, rc);
      uint64_t written = 0;
      const auto lines = lines_of(capture_batch(backend, claims, written));
      // Whichever put fails, exactly one claim is reported and the rest are written.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].starts_with("[quorix-store] write_claim failed: ProvenanceError: put "))
          << lines[0];
      EXPECT_EQ(written, claims.size() - 1);
      // next_seq is 4, not 5, because the dropped claim's number is reused.
      EXPECT_EQ(backend.next_seq, claims.size() - 1);
      // The dropped claim is found by its absence. The store must then match the reference built
      // from the other four.
      const auto dropped = std::find_if(claims.begin(), claims.end(), [&](const Claim& claim) {
        return !backend.claim_exists(claim.claim_id);
      });
      ASSERT_NE(dropped, claims.end());
      EXPECT_EQ(dump_databases(backend), without[static_cast<size_t>(dropped - claims.begin())]);
    }
  }
}

TEST(ClaimChunkTest, SecondFullMapInAChunkStopsTheBatch) {
  TempDir dir;
  // A chunk size of 5 splits the ten claims into two chunks.
  LmdbBackend backend = open_backend(dir, chunk_tuning(5));
  const std::vector<Claim> claims = overlapping_claims(10);
  auto plan = install_fault_plan(backend);
  // The third put fails with a full map, and then the fifth fails too.
  plan->fail_nth(LmdbFaultSite::Put, 3, MDB_MAP_FULL);
  plan->fail_nth(LmdbFaultSite::Put, 5, MDB_MAP_FULL);  // the second put of the rewrite
  // Starts at 1 so the check below proves the call set it to 0.
  uint64_t written = 1;
  const auto lines = lines_of(capture_batch(backend, claims, written));
  // There are two per-claim map-full lines, then the commit fails and the chunk is lost.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with("MDB_MAP_FULL: Environment mapsize limit reached"));
  EXPECT_TRUE(lines[1].ends_with("MDB_MAP_FULL: Environment mapsize limit reached"));
  EXPECT_EQ(lines[2],
            "[quorix-store] commit failed: MDB_BAD_TXN: Transaction must abort, has a child, or is "
            "invalid (map_full? check map_size)");
  // Nothing from either chunk is stored: the first chunk's commit failed and the batch stopped
  // before the second chunk.
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(backend.next_seq, 0u);
  EXPECT_EQ(dump_databases(backend), DbDump{});
}

// A claim that does not fit the map: the claims around it still go in;
// two of them end the batch.
TEST(ClaimChunkTest, RealFullMap) {
  // A fixed seed makes the embedding, and so the stored size, the same on every run.
  std::mt19937_64 random(7);
  Claim huge = write_claim_fixture("huge");
  // 300,000 doubles take 2,400,000 bytes, more than twice the 1 MiB map set below.
  huge.embedding.emplace(300'000);  // random doubles do not compress
  for (double& value : *huge.embedding) value = std::uniform_real_distribution<>(0, 1)(random);
  Claim huge2 = huge;
  huge2.claim_id = "huge2";
  const Claim small = write_claim_fixture("small");
  Claim small2 = write_claim_fixture("small2");
  // A different subject keeps small2 apart from small.
  small2.subject.id = "gene:c";
  LmdbTuning small_map;
  // 1 << 20 = 1,048,576 bytes.
  small_map.map_size = 1 << 20;
  const std::string map_full =
      "[quorix-store] write_claim failed: ProvenanceError: put claims: MDB_MAP_FULL: Environment "
      "mapsize limit reached";
  {
    TempDir dir;
    LmdbBackend backend = open_backend(dir, small_map);
    uint64_t written = 0;
    // Only the huge claim fails; small and small2 on either side of it are stored.
    EXPECT_EQ(capture_batch(backend, {small, huge, small2}, written), map_full + "\n");
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(dump_databases(backend), dump_after_inserting({small, small2}));
  }
  {
    TempDir dir;
    LmdbBackend backend = open_backend(dir, small_map);
    uint64_t written = 1;
    // Two claims that each overflow the map give two failures, and then the whole chunk is lost.
    const auto lines = lines_of(capture_batch(backend, {small, huge, huge2}, written));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], map_full);
    EXPECT_EQ(lines[1], map_full);
    EXPECT_TRUE(lines[2].starts_with("[quorix-store] commit failed: ")) << lines[2];
    EXPECT_EQ(written, 0u);
    // Even the small claim, which was written before the failures, is gone after the failed
    // commit.
    EXPECT_FALSE(backend.claim_exists("small"));
  }
}

}  // namespace
}  // namespace quorix

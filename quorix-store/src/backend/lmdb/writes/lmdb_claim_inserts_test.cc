/*
 * Tests LmdbBackend's single and batch claim inserts. Cases cover ids already stored or repeated
 * in a batch, a failing claim, one commit per chunk, and begin or commit failures that stop a
 * batch. They also check that alias changes take effect only after a commit, that an inserted
 * status is not kept as an override, and that two backends on one path share sequence numbers. The
 * ClaimInsertTest fixture opens a backend in a temporary directory, and its batch helper captures
 * standard error into stderr_ on every call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/meta/lmdb_alias_state.h"
#include "backend/lmdb/testing/lmdb_write_test_support.h"

namespace quorix {
namespace {

using testing_support::chunk_tuning;
using testing_support::DbDump;
using testing_support::dump_after_inserting;
using testing_support::dump_databases;
using testing_support::get_raw;
using testing_support::install_fault_plan;
using testing_support::open_backend;
using testing_support::seq_key;
using testing_support::TempDir;
using testing_support::write_claim_fixture;

// The text the expected report lines carry for an MDB_MAP_FULL result code.
const std::string kMapFull = "MDB_MAP_FULL: Environment mapsize limit reached";

// Claims with distinct ids and subjects.
std::vector<Claim> claims_named(std::initializer_list<const char*> ids) {
  std::vector<Claim> claims;
  for (const char* id : ids) {
    claims.push_back(write_claim_fixture(id));
    claims.back().subject.id = std::string("gene:") + id;
  }
  return claims;
}

class ClaimInsertTest : public ::testing::Test {
 protected:
  // Overwrites stderr_ each call, so a check only sees the report of the latest batch.
  uint64_t batch(LmdbBackend& backend, std::vector<Claim> claims) {
    ::testing::internal::CaptureStderr();
    const uint64_t written = backend.insert_claims_batch(std::move(claims));
    stderr_ = ::testing::internal::GetCapturedStderr();
    return written;
  }
  uint64_t batch(std::vector<Claim> claims) { return batch(backend_, std::move(claims)); }
  // The raw value stored under the id in claim_id_idx, compared against seq_key(n).
  static std::optional<std::string> seq_of(const LmdbBackend& backend, const std::string& claim_id) {
    return get_raw(*backend.env, backend.dbs.claim_id_idx, claim_id);
  }
  std::optional<std::string> seq_of(const std::string& claim_id) { return seq_of(backend_, claim_id); }

  // dir_ is declared before backend_, so the directory exists before open_backend runs and
  // outlives the backend.
  TempDir dir_;
  LmdbBackend backend_ = open_backend(dir_);
  std::string stderr_;
};

TEST_F(ClaimInsertTest, InsertClaimWritesAnIdOnce) {
  Claim claim = write_claim_fixture("c1");
  EXPECT_FALSE(backend_.claim_exists("c1"));
  EXPECT_TRUE(backend_.insert_claim(claim));
  EXPECT_TRUE(backend_.claim_exists("c1"));
  const DbDump after_first = dump_databases(backend_);
  claim.content_id = "other";
  // A second insert with the same id is refused even though its content differs. Nothing changes
  // and no sequence number is used.
  EXPECT_FALSE(backend_.insert_claim(claim));
  EXPECT_EQ(dump_databases(backend_), after_first);
  EXPECT_EQ(backend_.next_seq, 1u);
}

TEST_F(ClaimInsertTest, InsertClaimThatFailsLeavesNothing) {
  Claim claim = write_claim_fixture("c1");
  claim.content_id.clear();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(backend_.insert_claim(claim));
  // A single insert reports failure only through its return value. Only the batch writes report
  // lines.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(dump_databases(backend_), DbDump{});
  EXPECT_EQ(backend_.next_seq, 0u);
}

TEST_F(ClaimInsertTest, BatchKeepsTheFirstOfRepeatedIds) {
  std::vector<Claim> claims = claims_named({"a", "b", "a"});
  // The repeat differs in content, so the dump shows which of the two claims was kept.
  claims[2].content_id = "repeat";
  EXPECT_EQ(batch(claims), 2u);
  EXPECT_EQ(dump_databases(backend_), dump_after_inserting({claims[0], claims[1]}));
  EXPECT_EQ(stderr_, "");
}

TEST_F(ClaimInsertTest, BatchOfStoredClaimsCommitsNothing) {
  const std::vector<Claim> claims = claims_named({"a", "b"});
  ASSERT_EQ(batch(claims), 2u);
  auto plan = install_fault_plan(backend_);
  // Stored ids are skipped without committing. An empty batch does not even begin a write
  // transaction, so BeginWrite stays at the one from the call before.
  EXPECT_EQ(batch(claims), 0u);
  EXPECT_EQ(stderr_, "");
  EXPECT_EQ(plan->calls(LmdbFaultSite::Commit), 0u);
  EXPECT_EQ(batch({}), 0u);
  EXPECT_EQ(plan->calls(LmdbFaultSite::BeginWrite), 1u);
}

TEST_F(ClaimInsertTest, FailingClaimGivesItsSequenceNumberToTheNext) {
  std::vector<Claim> claims = claims_named({"a", "bad", "c"});
  // An empty content_id fails on its put into content_id_idx, as the expected line shows.
  claims[1].content_id.clear();
  EXPECT_EQ(batch(claims), 2u);
  EXPECT_EQ(stderr_,
            "[quorix-store] write_claim failed: ProvenanceError: put content_id_idx: "
            "MDB_BAD_VALSIZE: Unsupported size of key/DB name/data, or wrong DUPFIXED size\n");
  // a takes 0, bad fails, and c takes 1.
  EXPECT_EQ(seq_of("c"), seq_key(1));
  EXPECT_EQ(dump_databases(backend_), dump_after_inserting({claims[0], claims[2]}));
}

TEST_F(ClaimInsertTest, CommitsOncePerChunk) {
  TempDir dir;
  // A chunk size of 3 splits four claims into chunks of 3 and 1, hence two begins and two commits.
  LmdbBackend backend = open_backend(dir, chunk_tuning(3));
  auto plan = install_fault_plan(backend);
  EXPECT_EQ(batch(backend, claims_named({"a", "b", "c", "d"})), 4u);
  EXPECT_EQ(plan->calls(LmdbFaultSite::BeginWrite), 2u);
  EXPECT_EQ(plan->calls(LmdbFaultSite::Commit), 2u);
  EXPECT_EQ(backend.next_seq, 4u);
  // d is the fourth claim, so it gets number 3.
  EXPECT_EQ(seq_of(backend, "d"), seq_key(3));
}

TEST_F(ClaimInsertTest, TransactionFailureStopsTheBatch) {
  const struct {
    LmdbFaultSite site;
    std::string line;
  } cases[] = {
      {LmdbFaultSite::BeginWrite,
       "[quorix-store] write_txn failed: " + kMapFull + " (map_full? check map_size)\n"},
      {LmdbFaultSite::Commit,
       "[quorix-store] commit failed: " + kMapFull + " (map_full? check map_size)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    // A chunk size of 2 splits five claims into a,b / c,d / e. The second chunk's begin or commit
    // fails, so only a and b remain and e is never tried.
    LmdbBackend backend = open_backend(dir, chunk_tuning(2));
    install_fault_plan(backend)->fail_nth(c.site, 2, MDB_MAP_FULL);
    const std::vector<Claim> claims = claims_named({"a", "b", "c", "d", "e"});
    EXPECT_EQ(batch(backend, claims), 2u);
    EXPECT_EQ(stderr_, c.line);
    EXPECT_EQ(backend.next_seq, 2u);
    EXPECT_EQ(dump_databases(backend), dump_after_inserting({claims[0], claims[1]}));
  }
}

TEST_F(ClaimInsertTest, AliasesChangeOnlyAfterACommit) {
  std::vector<Claim> claims = claims_named({"alias"});
  // A same_as claim joins its subject, gene:alias, with its object. The checks below show the
  // object is gene:b.
  claims[0].predicate.id = "same_as";
  // Only the first commit fails, so the retry below succeeds.
  install_fault_plan(backend_)->fail_nth(LmdbFaultSite::Commit, 1, MDB_MAP_FULL);
  const UnionFind& aliases = backend_.alias_table();
  EXPECT_EQ(batch(claims), 0u);
  EXPECT_FALSE(backend_.alias_state().dirty());
  EXPECT_NE(aliases.find_readonly("gene:alias"), aliases.find_readonly("gene:b"));

  EXPECT_EQ(batch(claims), 1u);
  EXPECT_TRUE(backend_.alias_state().dirty());
  EXPECT_EQ(aliases.find_readonly("gene:alias"), aliases.find_readonly("gene:b"));
}

TEST_F(ClaimInsertTest, ClaimStatusIsNoOverride) {
  Claim claim = write_claim_fixture("c1");
  // The status is stored with the claim but must not become a tombstone or a status override.
  claim.status = ClaimStatus::Tombstoned;
  ASSERT_TRUE(backend_.insert_claim(claim));
  EXPECT_TRUE(backend_.tombstoned.empty());
  EXPECT_FALSE(dump_databases(backend_).contains("status_overrides"));
}

// Each store keeps its own counter; the numbers come from the data.
TEST_F(ClaimInsertTest, TwoStoresOnOnePathNeverShareASequenceNumber) {
  // Opens the same directory a second time; the assert confirms both backends share one
  // environment.
  LmdbBackend other = open_backend(dir_);
  ASSERT_EQ(backend_.env, other.env);
  ASSERT_EQ(batch(claims_named({"a", "b"})), 2u);
  ASSERT_TRUE(other.insert_claim(claims_named({"c"})[0]));
  ASSERT_EQ(other.insert_claims_batch(claims_named({"d"})), 1u);
  ASSERT_TRUE(backend_.insert_claim(claims_named({"e"})[0]));
  // The two backends' inserts interleave, yet the numbers run on from 2 to 4 with no repeat.
  EXPECT_EQ(seq_of("c"), seq_key(2));
  EXPECT_EQ(seq_of("d"), seq_key(3));
  EXPECT_EQ(seq_of("e"), seq_key(4));
  EXPECT_EQ(dump_databases(backend_).at("claims").size(), 5u);
}

}  // namespace
}  // namespace quorix

/*
 * Tests LmdbBackend::merge_from by filling a source directory through a separate store and then
 * checking the returned count, the error text, what was logged and the target's databases
 * afterwards. fill_source drops its store before the merge, because a directory this process still
 * holds open is refused as a source. merge() captures stderr around each call, so stderr_ holds
 * exactly what that merge logged about claims it passed over. install_fault_plan counts or fails
 * the target's BeginWrite and Commit calls, which lets tests check how many write transactions a
 * merge opens.
 */
#include <gtest/gtest.h>
#include <lmdb.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/meta/lmdb_alias_state.h"
#include "backend/lmdb/reads/lmdb_entity_lookup.h"
#include "backend/lmdb/testing/lmdb_process_test_support.h"
#include "backend/lmdb/testing/lmdb_write_test_support.h"
#include "model/records/record_codec.h"
#include "model/records/stored_claim.h"

namespace quorix {
namespace {

using testing_support::chunk_tuning;
using testing_support::DbDump;
using testing_support::dump_after_inserting;
using testing_support::dump_databases;
using testing_support::get_raw;
using testing_support::install_fault_plan;
using testing_support::open_backend;
using testing_support::put_raw;
using testing_support::seq_key;
using testing_support::TempDir;
using testing_support::this_process_locks;
using testing_support::alias_claim;
using testing_support::write_claim_fixture;

// The text that an injected MDB_MAP_FULL produces, appended after each step's context in the
// expected messages.
const std::string kMapFull = "MDB_MAP_FULL: Environment mapsize limit reached";

// Gives each claim its own subject id ("gene:" plus the claim id), so two claims never share a
// subject by accident.
Claim claim_named(const std::string& id) {
  Claim claim = write_claim_fixture(id);
  claim.subject.id = "gene:" + id;
  return claim;
}

// The stored claim value under `seq`, with none of the entries the write
// path adds: all a merge reads of a source claim.
void put_source_claim(const LmdbBackend& source, uint64_t seq, const Claim& claim) {
  // If encoding fails, ASSERT_TRUE returns from this helper only; gtest has still recorded the
  // failure, so the test fails.
  auto value = encode_stored_claim(claim);
  ASSERT_TRUE(value) << value.error().message();
  put_raw(*source.env, source.dbs.claims, seq_key(seq), *value);
}

// Source keys are 0, 1, 2, ... in vector order, so the source's key order is the vector's order.
void put_source_claims(const LmdbBackend& source, const std::vector<Claim>& claims) {
  for (size_t i = 0; i < claims.size(); ++i) put_source_claim(source, i, claims[i]);
}

// Writes the encoded record directly under entity.id and skips upsert_entity, so the source holds
// exactly this record.
void put_entity(const LmdbBackend& store, const EntityData& entity) {
  put_raw(*store.env, store.dbs.entities, entity.id, encode_record(entity));
}

// A one-byte override value holding a raw status index, which lets a test store indices outside
// the known range.
std::string status_byte(uint8_t index) { return std::string(1, static_cast<char>(index)); }

// target_ is declared after target_dir_, so the directory exists before target_ opens it.
class MergeTest : public ::testing::Test {
 protected:
  // Fills the source through a store that lets go of it before the merge.
  template <typename Fill>
  void fill_source(Fill&& fill) {
    // The lambda gets the live backend so it can call put_raw on its env and dbs.
    LmdbBackend source = open_backend(source_dir_);
    fill(source);
  }

  // Captures stderr so that stderr_ holds only this merge's log lines; it stays empty when nothing
  // was passed over.
  StoreResult<uint64_t> merge(LmdbBackend& target, const std::string& source_path) {
    ::testing::internal::CaptureStderr();
    auto merged = target.merge_from(source_path);
    stderr_ = ::testing::internal::GetCapturedStderr();
    return merged;
  }
  StoreResult<uint64_t> merge(LmdbBackend& target) {
    return merge(target, source_dir_.path().string());
  }
  StoreResult<uint64_t> merge() { return merge(target_); }

  TempDir source_dir_;
  TempDir target_dir_;
  LmdbBackend target_ = open_backend(target_dir_);
  std::string stderr_;
};

// A path that is no store directory: missing, a directory without
// data.mdb, a regular file, a directory whose data.mdb is a dangling link
// (LMDB would create the file it names).
TEST_F(MergeTest, MissingSourceIsRefusedAndCreatesNothing) {
  const std::filesystem::path dir = source_dir_.path();
  const std::string missing = source_dir_.sub("missing");
  const std::string without_data = source_dir_.sub("empty_dir");
  const std::string regular_file = source_dir_.sub("file");
  const std::string dangling = source_dir_.sub("dangling");
  std::filesystem::create_directory(without_data);
  std::ofstream(regular_file) << "not a store";
  std::filesystem::create_directory(dangling);
  // nowhere.mdb does not exist, so data.mdb is a dangling link and checking it with links followed
  // finds no file.
  std::filesystem::create_symlink(dir / "nowhere.mdb", std::filesystem::path(dangling) / "data.mdb");
  for (const std::string& path : {missing, without_data, regular_file, dangling}) {
    SCOPED_TRACE(path);
    // Counts every entry under the source directory before each attempt; the same count afterwards
    // shows that nothing was created.
    const auto before = std::distance(std::filesystem::recursive_directory_iterator(dir), {});
    auto merged = merge(target_, path);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().message(),
              "ProvenanceError: merge_from: source database not found: " + path);
    EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(dir), {}), before);
  }
  // LMDB would have created the file the link names, so its absence shows the open never reached
  // LMDB.
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere.mdb"));
  EXPECT_EQ(dump_databases(target_), DbDump{});
}

// The source is looked for in the directory the merge holds, not by its
// path beforehand: a store swapped for an empty directory in between is not
// found, and no store is made there.
TEST_F(MergeTest, SourceSwappedForAnEmptyDirectoryIsNotFoundAndCreatesNothing) {
  fill_source([](LmdbBackend& source) { put_source_claims(source, {claim_named("c1")}); });
  const std::filesystem::path source = source_dir_.path();
  TempDir elsewhere;
  // The hook runs after both path checks pass and before the directory is held. Moving the store
  // away and leaving an empty directory at the same path makes the lookup inside the held
  // directory fail.
  target_.tuning.merge_source_found_hook = [&] {
    std::filesystem::rename(source, elsewhere.path() / "moved");
    std::filesystem::create_directory(source);
  };
  auto merged = merge();
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().message(),
            "ProvenanceError: merge_from: source database not found: " + source.string());
  // Still empty: neither data.mdb nor lock.mdb was made in the swapped-in directory.
  EXPECT_TRUE(std::filesystem::is_empty(source));
  EXPECT_EQ(dump_databases(target_), DbDump{});
}

// The merged claims land exactly as a batch insert of them would put them.
TEST_F(MergeTest, CopiesNewClaimsUnderTheTargetsNumbers) {
  // The target holds "a" at seq 0 and its counter is set to 50. Source key 0 (a changed "a") is
  // skipped because the target holds that id. Key 8 does not decode and is skipped silently. Key
  // 12 repeats id "b" and is skipped. That leaves "b" at 50 and "c" at 51, with next_seq at 52.
  const Claim held = claim_named("a");
  Claim changed_held = held;
  changed_held.content_id = "other";
  Claim repeated_b = claim_named("b");
  repeated_b.content_id = "repeat";
  const std::vector<Claim> fresh = {claim_named("b"), claim_named("c")};
  ASSERT_TRUE(target_.insert_claim(held));
  target_.next_seq = 50;
  fill_source([&](LmdbBackend& source) {
    put_source_claim(source, 0, changed_held);
    put_source_claim(source, 7, fresh[0]);
    put_raw(*source.env, source.dbs.claims, seq_key(8), "not a claim");
    put_source_claim(source, 9, fresh[1]);
    put_source_claim(source, 12, repeated_b);
  });

  auto merged = merge();
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_EQ(*merged, 2u);
  // Empty stderr shows that skipping held ids and undecodable entries logs nothing.
  EXPECT_EQ(stderr_, "");
  EXPECT_EQ(target_.next_seq, 52u);
  EXPECT_EQ(get_raw(*target_.env, target_.dbs.claim_id_idx, "c"), seq_key(51));

  // Builds the expected target separately: the same held claim and counter, then one batch insert
  // of the two fresh claims.
  TempDir expected_dir;
  LmdbBackend expected = open_backend(expected_dir);
  ASSERT_TRUE(expected.insert_claim(held));
  expected.next_seq = 50;
  ASSERT_EQ(expected.insert_claims_batch(fresh), 2u);
  EXPECT_EQ(dump_databases(target_), dump_databases(expected));

  // The source environment is closed: a store may open the directory again.
  EXPECT_TRUE(LmdbBackend::open(source_dir_.path().string()));
}

// The empty content_id of claims[1] becomes an empty key, which content_id_idx refuses. That
// failure is logged and passed over, so "c" takes seq 1, the number "bad" would have had.
TEST_F(MergeTest, FailingClaimLeavesNothingAndGivesItsNumberOn) {
  std::vector<Claim> claims = {claim_named("b"), claim_named("bad"), claim_named("c")};
  claims[1].content_id.clear();
  fill_source([&](LmdbBackend& source) { put_source_claims(source, claims); });

  auto merged = merge();
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_EQ(*merged, 2u);
  EXPECT_EQ(stderr_,
            "[merge_from] write_claim failed: ProvenanceError: put content_id_idx: "
            "MDB_BAD_VALSIZE: Unsupported size of key/DB name/data, or wrong DUPFIXED size\n");
  EXPECT_EQ(dump_databases(target_), dump_after_inserting({claims[0], claims[2]}));
}

// With chunk_tuning(2), each pass writes up to two claims in one transaction: 0 claims open none,
// 2 open one, and 3 open two (2 + 1).
TEST_F(MergeTest, WritesOnePassPerClaimChunk) {
  const struct {
    size_t claims;
    uint64_t transactions;
  } cases[] = {{0, 0}, {2, 1}, {3, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.claims);
    // Fresh directories per case make each fault-plan count start from zero.
    TempDir source_dir, target_dir;
    {
      LmdbBackend source = open_backend(source_dir);
      for (size_t i = 0; i < c.claims; ++i) {
        put_source_claim(source, i, claim_named("c" + std::to_string(i)));
      }
    }
    LmdbBackend target = open_backend(target_dir, chunk_tuning(2));
    auto plan = install_fault_plan(target);
    auto merged = merge(target, source_dir.path().string());
    ASSERT_TRUE(merged) << merged.error().message();
    EXPECT_EQ(*merged, c.claims);
    EXPECT_EQ(plan->calls(LmdbFaultSite::BeginWrite), c.transactions);
    EXPECT_EQ(plan->calls(LmdbFaultSite::Commit), c.transactions);
  }
}

// The second pass's BeginWrite or Commit fails, so only the first pass (claims a and b at seqs 0
// and 1) stays committed, and next_seq stays 2.
TEST_F(MergeTest, FailedPassTransactionEndsTheMergeKeepingEarlierPasses) {
  const struct {
    LmdbFaultSite site;
    std::string message;
  } cases[] = {
      {LmdbFaultSite::BeginWrite, "ProvenanceError: begin_write target: " + kMapFull},
      {LmdbFaultSite::Commit, "ProvenanceError: commit merge: " + kMapFull},
  };
  const std::vector<Claim> claims = {claim_named("a"), claim_named("b"), claim_named("c")};
  fill_source([&](LmdbBackend& source) { put_source_claims(source, claims); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir target_dir;
    LmdbBackend target = open_backend(target_dir, chunk_tuning(2));
    // The second call at that site fails with MDB_MAP_FULL, and the calls before it succeed.
    install_fault_plan(target)->fail_nth(c.site, 2, MDB_MAP_FULL);
    auto merged = merge(target);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().message(), c.message);
    EXPECT_EQ(target.next_seq, 2u);
    EXPECT_EQ(dump_databases(target), dump_after_inserting({claims[0], claims[1]}));
  }
}

// Source index 9 is past the last status, so it is written as index 0. "b" keeps index 2 and ends
// up as the only tombstoned id. "held" takes the source's index, replacing its tombstone. The
// empty value is passed over, and "nowhere" names no claim the target holds.
TEST_F(MergeTest, TransfersOverridesOfClaimsTheTargetHolds) {
  ASSERT_TRUE(target_.insert_claim(claim_named("held")));
  ASSERT_TRUE(target_.update_claim_status("held", ClaimStatus::Tombstoned));
  ASSERT_TRUE(target_.insert_claim(claim_named("empty")));
  fill_source([&](LmdbBackend& source) {
    put_source_claims(source, {claim_named("a"), claim_named("b")});
    put_raw(*source.env, source.dbs.status_overrides, "a", status_byte(9));
    put_raw(*source.env, source.dbs.status_overrides, "b", status_byte(2));
    put_raw(*source.env, source.dbs.status_overrides, "held", status_byte(6));
    put_raw(*source.env, source.dbs.status_overrides, "empty", "");
    put_raw(*source.env, source.dbs.status_overrides, "nowhere", status_byte(2));
  });

  auto merged = merge();
  ASSERT_TRUE(merged) << merged.error().message();
  // The raw override value, or nullopt when the target has no entry for that id.
  auto status_of = [&](const char* id) {
    return get_raw(*target_.env, target_.dbs.status_overrides, id);
  };
  EXPECT_EQ(status_of("a"), status_byte(0));
  EXPECT_EQ(status_of("b"), status_byte(2));
  EXPECT_EQ(status_of("held"), status_byte(6));
  EXPECT_EQ(status_of("empty"), std::nullopt);
  EXPECT_EQ(status_of("nowhere"), std::nullopt);
  EXPECT_EQ(target_.tombstoned, std::unordered_set<std::string>{"b"});
}

// Every source claim's alias predicate is replayed once, in source order,
// also for a claim the target held already.
TEST_F(MergeTest, ReplaysAliasPredicatesInSourceOrder) {
  // "detach" is already in the target, yet its not_same_as is replayed and splits y from q.
  // "unite" is the only new claim and then joins x with y.
  ASSERT_TRUE(target_.insert_claim(claim_named("detach")));
  target_.apply_alias_predicate(alias_claim("yq", "same_as", "y", "q"));
  fill_source([&](LmdbBackend& source) {
    put_source_claims(source, {alias_claim("detach", "not_same_as", "y", "k"),
                               alias_claim("unite", "same_as", "x", "y")});
  });

  auto merged = merge();
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_EQ(*merged, 1u);
  EXPECT_EQ(target_.alias_table().group_readonly("q"), UnionFind::MemberSet{"q"});
  EXPECT_EQ(target_.alias_table().group_readonly("x"), (UnionFind::MemberSet{"x", "y"}));
  // The merge flushes the alias state, so no unflushed change remains after it.
  EXPECT_FALSE(target_.alias_state().dirty());  // flushed
}

// A claim that could not be written is not in the target, so neither is its
// alias predicate.
TEST_F(MergeTest, FailedClaimAddsNoAlias) {
  // "refused" fails at content_id_idx and is not written, so its same_as x~y must not reach the
  // alias table, while "kept" still joins p and q.
  Claim refused = alias_claim("refused", "same_as", "x", "y");
  refused.content_id.clear();  // an empty key: content_id_idx refuses it
  fill_source([&](LmdbBackend& source) {
    put_source_claims(source, {refused, alias_claim("kept", "same_as", "p", "q")});
  });

  auto merged = merge();
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_EQ(*merged, 1u);
  EXPECT_FALSE(target_.claim_exists("refused"));
  EXPECT_EQ(target_.alias_table().group_readonly("x"), UnionFind::MemberSet{"x"});
  EXPECT_EQ(target_.alias_table().group_readonly("p"), (UnionFind::MemberSet{"p", "q"}));
}

// small_chunk 2 sets the entity batch size. Three entities decode ("junk" is passed over), which
// gives batches of 2 and 1 and two write transactions.
TEST_F(MergeTest, MergesEntitiesInBatches) {
  TempDir target_dir;
  LmdbTuning tuning;
  tuning.small_chunk = 2;
  LmdbBackend target = open_backend(target_dir, tuning);
  // The target's e1 has type gene, name E1 and created_at 5. The source's e1 differs in type,
  // name, created_at and one attribute.
  target.upsert_entity("e1", "gene", "E1", TextMap{{"k1", "t"}, {"shared", "t"}}, 5);
  fill_source([&](LmdbBackend& source) {
    put_entity(source, {"e1", "protein", "other", {{"shared", "s"}, {"k2", "s"}}, 1});
    put_entity(source, {"e2", "gene", "E2", {}, 1});
    put_entity(source, {"e3", "gene", "", {}, 1});
    put_raw(*source.env, source.dbs.entities, "junk", "not an entity");
  });
  auto plan = install_fault_plan(target);
  // Taken before the merge, so e3's created_at, stamped by the merge, must be at or after it; the
  // 60-second bound allows for a slow run.
  const int64_t before = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();

  auto merged = merge(target);
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_EQ(plan->calls(LmdbFaultSite::BeginWrite), 2u);
  auto txn = target.env->begin_read();
  ASSERT_TRUE(txn);
  // e1 keeps the target's type, name and created_at. The attribute maps are joined, and on the
  // shared key the source's value wins.
  EXPECT_EQ(read_entity_record(*txn, target.dbs.entities, "e1"),
            (EntityData{"e1", "gene", "E1", {{"k1", "t"}, {"shared", "s"}, {"k2", "s"}}, 5}));
  const auto e3 = read_entity_record(*txn, target.dbs.entities, "e3");
  ASSERT_TRUE(e3);
  // An entity with an empty display name gets its id as display name.
  EXPECT_EQ(e3->display_name, "e3");
  EXPECT_GE(e3->created_at, before);
  EXPECT_LE(e3->created_at, before + 60);
  EXPECT_TRUE(read_entity_record(*txn, target.dbs.entities, "e2"));
  EXPECT_FALSE(read_entity_record(*txn, target.dbs.entities, "junk"));
}

// Each case puts one unreadable entry into a different source database. The merge then ends with
// an error naming the read step instead of skipping the entry.
TEST_F(MergeTest, DamagedSourceEntryEndsTheMerge) {
  const std::string bad_utf8 = "\xff";
  const struct {
    const char* name;
    // A pointer to member that picks which Dbi of LmdbDatabases the case writes into.
    lmdb::Dbi LmdbDatabases::*db;
    std::string key;
    std::string value;
    std::string message;
  } cases[] = {
      {"entity", &LmdbDatabases::entities, bad_utf8,
       encode_record(EntityData{bad_utf8, "gene", "x", {}, 0}),
       "ProvenanceError: read source entity: error while decoding: "},
      {"claim", &LmdbDatabases::claims, "abc", "",
       "ProvenanceError: read source claim: error while decoding: a sequence number key has 8 "
       "bytes, found 3"},
      {"override", &LmdbDatabases::status_overrides, bad_utf8, status_byte(2),
       "ProvenanceError: read source override: error while decoding: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir source_dir;
    {
      LmdbBackend source = open_backend(source_dir);
      put_raw(*source.env, source.dbs.*c.db, c.key, c.value);
    }
    auto merged = merge(target_, source_dir.path().string());
    ASSERT_FALSE(merged);
    // Only the prefix is compared, because the decoder's own text follows it.
    EXPECT_EQ(merged.error().message().substr(0, c.message.size()), c.message);
  }
}

// A source whose data file was cut short (a truncated copy) is refused as
// an open of it is, before anything maps the missing pages: reading past
// the end of a mapped file would kill the process. The target keeps all it
// held.
TEST_F(MergeTest, TruncatedSourceIsRefusedAndTheTargetLosesNothing) {
  ASSERT_TRUE(target_.insert_claim(claim_named("held")));
  const DbDump before = dump_databases(target_);
  // The page size lets one case cut the file to exactly two pages; the other halves its current
  // size.
  const auto page_size = static_cast<uintmax_t>(sysconf(_SC_PAGESIZE));
  for (const bool to_two_pages : {false, true}) {
    SCOPED_TRACE(to_two_pages ? "cut to two pages" : "cut to half");
    TempDir source_dir;
    {
      LmdbBackend source = open_backend(source_dir);
      std::vector<Claim> claims;
      for (int i = 0; i < 300; ++i) claims.push_back(claim_named("s" + std::to_string(i)));
      ASSERT_EQ(source.insert_claims_batch(std::move(claims)), 300u);
    }
    const std::filesystem::path data = source_dir.path() / "data.mdb";
    std::filesystem::resize_file(data, to_two_pages ? 2 * page_size
                                                    : std::filesystem::file_size(data) / 2);

    auto merged = merge(target_, source_dir.path().string());
    ASSERT_FALSE(merged);
    // detail is checked, since it starts with the open's own check step and has no error-kind
    // prefix.
    EXPECT_TRUE(merged.error().detail.starts_with("check data file: data.mdb is truncated: "))
        << merged.error().detail;
    // The target's databases are the same as before the failed merge.
    EXPECT_EQ(dump_databases(target_), before);
  }
}

// The largest key has no successor; the pass must not start over at 0.
TEST_F(MergeTest, LargestSourceKeyEndsTheClaimPhase) {
  // Key 5 and the largest uint64_t. With one claim per pass, the pass that reads the largest key
  // has no resume point, because the key after it would wrap to 0.
  fill_source([&](LmdbBackend& source) {
    put_source_claim(source, 5, claim_named("a"));
    put_source_claim(source, std::numeric_limits<uint64_t>::max(), claim_named("b"));
  });
  TempDir target_dir;
  LmdbBackend target = open_backend(target_dir, chunk_tuning(1));
  auto merged = merge(target);
  ASSERT_TRUE(merged) << merged.error().message();
  // Exactly two: the phase ended rather than starting over at key 0.
  EXPECT_EQ(*merged, 2u);
}

TEST_F(MergeTest, StoreOpenInThisProcessIsRefusedAsSource) {
  // The target's own directory is open in this process with a reader count set, so the registry
  // refuses the different options a source asks for.
  auto merged = merge(target_, target_dir_.path().string());
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().message(),
            "ProvenanceError: open source LMDB: an environment is already opened with different "
            "options");
}

// A hard-linked copy of the target (cp -al) is the target's own files under
// other names: opened as a source and closed, it would drop the target's
// locks on its lock.mdb.
TEST_F(MergeTest, AHardLinkedCopyOfTheTargetIsRefusedAndTheTargetKeepsItsLocks) {
  ASSERT_TRUE(target_.insert_claim(claim_named("c1")));
  const std::filesystem::path copy = source_dir_.path() / "copy";
  std::filesystem::create_directory(copy);
  // Both names in copy are the target's own files, so lock.mdb has two names.
  for (const char* name : {"lock.mdb", "data.mdb"}) {
    std::filesystem::create_hard_link(target_dir_.path() / name, copy / name);
  }
  auto merged = merge(target_, copy.string());
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().message(),
            "ProvenanceError: open source LMDB: lock.mdb has 2 names (hard links); " +
                std::string(lmdb::kOneNameText) +
                ": remove the other name (cp -al makes no copy; copy a closed store with cp -a)");
  // The target still holds its locks on lock.mdb after the refused merge.
  EXPECT_TRUE(this_process_locks(target_dir_.path() / "lock.mdb"));
}

// With the target's environment closed, merge_from throws ClosedEnvironmentFault instead of
// returning an error. Which text it carries depends on whether the source has entities.
TEST_F(MergeTest, ClosedTargetFaults) {
  const struct {
    bool source_has_entities;
    std::string_view text;
  } cases[] = {{false, kClosedEnvironmentShortText}, {true, kClosedEnvironmentText}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir source_dir, target_dir;
    {
      LmdbBackend source = open_backend(source_dir);
      if (c.source_has_entities) put_entity(source, {"e", "gene", "E", {}, 0});
      put_source_claim(source, 0, claim_named("a"));
    }
    LmdbBackend target = open_backend(target_dir);
    target.close_env();
    try {
      (void)target.merge_from(source_dir.path().string());
      // Reached only if merge_from returned instead of throwing.
      ADD_FAILURE() << "no fault";
    } catch (const ClosedEnvironmentFault& fault) {
      EXPECT_EQ(fault.what(), c.text);
    }
  }
}

}  // namespace
}  // namespace quorix

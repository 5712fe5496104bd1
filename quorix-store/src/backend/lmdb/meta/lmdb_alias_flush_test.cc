// The flush rule: the stored alias table always equals a replay of the
// stored alias claims (plus merge_from's re-applications), whoever wrote
// them, with several stores on one directory, after a crash in a purge and
// after a writer was killed before its flush.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/testing/lmdb_crash_test_support.h"
#include "backend/lmdb/testing/lmdb_process_test_support.h"
#include "backend/lmdb/testing/lmdb_write_test_support.h"

namespace quorix {
namespace {

using testing_support::alias_claim;
using testing_support::child_exit_status;
using testing_support::get_raw;
using testing_support::install_fault_plan;
using testing_support::open_backend;
using testing_support::put_raw;
using testing_support::run_in_killed_child;
using testing_support::TempDir;
using testing_support::u64_le;
using testing_support::write_claim_fixture;
using Group = UnionFind::MemberSet;

Claim sourced_alias(std::string claim_id, std::string predicate, std::string a, std::string b,
                    std::string source_id) {
  Claim claim = alias_claim(std::move(claim_id), std::move(predicate), std::move(a), std::move(b));
  claim.provenance.source_id = std::move(source_id);
  return claim;
}

// The table a fresh open of the directory holds, once every store on it
// has let go.
UnionFind reopened_aliases(const TempDir& dir) {
  LmdbBackend reopened = open_backend(dir);
  return reopened.alias_table();
}

// The stored table itself, as decoded (an empty table when none is stored).
UnionFind stored_aliases(const LmdbBackend& backend) {
  auto txn = backend.env->begin_read();
  EXPECT_TRUE(txn);
  auto stored = LmdbBackend::load_aliases(*txn, backend.dbs.meta_blobs);
  EXPECT_TRUE(stored);
  return stored && *stored ? **stored : UnionFind();
}

// Two processes taking turns: each side signals with one byte through its
// pipe and waits for the other's. A child that cannot signal leaves.
class TakingTurns {
 public:
  TakingTurns() { ok_ = pipe(to_child_) == 0 && pipe(to_parent_) == 0; }
  ~TakingTurns() {
    for (int fd : {to_child_[0], to_child_[1], to_parent_[0], to_parent_[1]}) close(fd);
  }
  TakingTurns(const TakingTurns&) = delete;
  TakingTurns& operator=(const TakingTurns&) = delete;

  bool ok() const { return ok_; }
  void child_signals() const { signal(to_parent_[1]); }
  bool child_waits() const { return wait_on(to_child_[0]); }
  void parent_signals() const { signal(to_child_[1]); }
  bool parent_waits() const { return wait_on(to_parent_[0]); }

 private:
  static void signal(int fd) {
    const char byte = 1;
    if (write(fd, &byte, 1) != 1) _exit(10);
  }
  static bool wait_on(int fd) {
    char byte = 0;
    return read(fd, &byte, 1) == 1;
  }
  int to_child_[2] = {-1, -1};
  int to_parent_[2] = {-1, -1};
  bool ok_ = false;
};

// ---- A crash inside purge_source ----

// A child purges a source whose claims span two chunks and dies after the
// first chunk committed, before the rebuild at the end. The reopened store
// holds no link of a purged same_as claim.
TEST(AliasFlushRule, PurgeKilledBetweenChunksLeavesNoPurgedLink) {
  TempDir dir;
  LmdbTuning two_per_chunk;
  two_per_chunk.small_chunk = 2;
  {
    LmdbBackend backend = open_backend(dir, two_per_chunk);
    ASSERT_EQ(backend.insert_claims_batch({sourced_alias("ab", "same_as", "a", "b", "X"),
                                           sourced_alias("cd", "same_as", "c", "d", "X"),
                                           sourced_alias("ef", "same_as", "e", "f", "X"),
                                           sourced_alias("gh", "same_as", "g", "h", "K")}),
              4u);
    ASSERT_TRUE(backend.flush_meta());
  }
  run_in_killed_child([&] {
    LmdbBackend backend = open_backend(dir, two_per_chunk);
    // The second chunk's write transaction cannot begin: the purge stops
    // after the first chunk, as a kill between the two would stop it.
    install_fault_plan(backend)->fail_nth(LmdbFaultSite::BeginWrite, 2, MDB_PANIC);
    return !backend.purge_source("X");
  });

  const UnionFind aliases = reopened_aliases(dir);
  EXPECT_EQ(aliases.group_readonly("a"), Group{"a"});  // purged
  EXPECT_EQ(aliases.group_readonly("c"), Group{"c"});  // purged
  EXPECT_EQ(aliases.group_readonly("e"), (Group{"e", "f"}));  // its chunk never ran
  EXPECT_EQ(aliases.group_readonly("g"), (Group{"g", "h"}));
}

// Another store that flushes between two chunks of a purge rebuilds from
// the claims instead of storing its own table, which still holds the
// purged links.
TEST(AliasFlushRule, FlushBetweenPurgeChunksDropsThePurgedLinks) {
  TempDir dir;
  LmdbTuning one_per_chunk;
  one_per_chunk.small_chunk = 1;
  LmdbBackend purger = open_backend(dir, one_per_chunk);
  ASSERT_EQ(purger.insert_claims_batch({sourced_alias("ab", "same_as", "a", "b", "X"),
                                        sourced_alias("cd", "same_as", "c", "d", "X")}),
            2u);
  ASSERT_TRUE(purger.flush_meta());
  LmdbBackend other = open_backend(dir);
  EXPECT_EQ(other.alias_table().group_readonly("a"), (Group{"a", "b"}));

  install_fault_plan(purger)->fail_nth(LmdbFaultSite::BeginWrite, 2, MDB_PANIC);
  ASSERT_FALSE(purger.purge_source("X"));  // stopped after the first chunk
  ASSERT_TRUE(other.insert_claim(alias_claim("xy", "same_as", "x", "y")));
  ASSERT_TRUE(other.flush_meta());

  EXPECT_EQ(other.alias_table().group_readonly("a"), Group{"a"});
  EXPECT_EQ(other.alias_table().group_readonly("c"), (Group{"c", "d"}));
  EXPECT_EQ(other.alias_table().group_readonly("x"), (Group{"x", "y"}));
  EXPECT_EQ(stored_aliases(other).group_readonly("a"), Group{"a"});
}

// Every chunk that deletes an alias claim deletes the stored table and its
// mark; a purge without alias claims leaves both.
TEST(AliasFlushRule, PurgeChunkWithAnAliasClaimDeletesTheStoredTable) {
  TempDir dir;
  LmdbBackend backend = open_backend(dir);
  ASSERT_EQ(backend.insert_claims_batch({sourced_alias("ab", "same_as", "a", "b", "X"),
                                         sourced_alias("cd", "same_as", "c", "d", "K")}),
            2u);
  ASSERT_TRUE(backend.flush_meta());
  install_fault_plan(backend)->fail_nth(LmdbFaultSite::BeginWrite, 2, MDB_PANIC);
  // The one chunk commits; the rebuild's flush cannot begin.
  ASSERT_FALSE(backend.purge_source("X"));
  EXPECT_EQ(get_raw(*backend.env, backend.dbs.meta_blobs, "aliases"), std::nullopt);
  EXPECT_EQ(get_raw(*backend.env, backend.dbs.meta_blobs, "aliases_next_seq"), std::nullopt);
}

// No table was ever stored, and another store purges this store's alias
// claim: the stored state looks as it did (no table), but claims went, so
// the flush rebuilds instead of storing its own table.
TEST(AliasFlushRule, PurgeByAnotherStoreBeforeAnyTableWasStored) {
  TempDir dir;
  LmdbBackend writer = open_backend(dir);
  ASSERT_TRUE(writer.insert_claim(sourced_alias("ab", "same_as", "a", "b", "X")));
  ASSERT_TRUE(writer.insert_claim(sourced_alias("cd", "same_as", "c", "d", "K")));
  {
    LmdbBackend purger = open_backend(dir);
    install_fault_plan(purger)->fail_nth(LmdbFaultSite::BeginWrite, 2, MDB_PANIC);
    ASSERT_FALSE(purger.purge_source("X"));  // purged; its rebuild never ran
  }
  ASSERT_EQ(get_raw(*writer.env, writer.dbs.meta_blobs, "aliases"), std::nullopt);
  ASSERT_TRUE(writer.flush_meta());
  EXPECT_EQ(writer.alias_table().group_readonly("a"), Group{"a"});
  EXPECT_EQ(writer.alias_table().group_readonly("c"), (Group{"c", "d"}));
  EXPECT_EQ(reopened_aliases(dir).group_readonly("a"), Group{"a"});
}

// ---- Two writers on one store ----

// The order that loses a claim when each store stores its own table: A and
// B open first, A adds same_as(a, b), B adds same_as(c, d), A closes, B
// closes. Both claims are in the next open's table, whichever of the two
// flushes first.
TEST(AliasFlushRule, TwoStoresInOneProcessKeepEachOthersClaims) {
  for (const bool a_first : {true, false}) {
    SCOPED_TRACE(a_first ? "A flushes first" : "B flushes first");
    TempDir dir;
    {
      LmdbBackend a = open_backend(dir);
      LmdbBackend b = open_backend(dir);
      ASSERT_TRUE(a.insert_claim(alias_claim("ab", "same_as", "a", "b")));
      ASSERT_TRUE(b.insert_claim(alias_claim("cd", "same_as", "c", "d")));
      LmdbBackend& first = a_first ? a : b;
      LmdbBackend& second = a_first ? b : a;
      ASSERT_TRUE(first.flush_meta());
      ASSERT_TRUE(second.flush_meta());
      // Each adopted the replayed table.
      for (const LmdbBackend* store : {&a, &b}) {
        EXPECT_EQ(store->alias_table().group_readonly("a"), (Group{"a", "b"}));
        EXPECT_EQ(store->alias_table().group_readonly("c"), (Group{"c", "d"}));
      }
      EXPECT_EQ(get_raw(*a.env, a.dbs.meta_blobs, "aliases_next_seq"), u64_le(2));
    }
    const UnionFind aliases = reopened_aliases(dir);
    EXPECT_EQ(aliases.group_readonly("a"), (Group{"a", "b"}));
    EXPECT_EQ(aliases.group_readonly("c"), (Group{"c", "d"}));
  }
}

// The same order with two processes: the child is A, the parent B.
TEST(AliasFlushRule, TwoProcessesKeepEachOthersClaims) {
  TempDir dir;
  { LmdbBackend created = open_backend(dir); }
  const TakingTurns turns;
  ASSERT_TRUE(turns.ok());
  const pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    auto a = LmdbBackend::open(dir.path().string());
    if (!a) _exit(3);
    turns.child_signals();                                 // opened
    if (!turns.child_waits()) _exit(4);                    // B opened too
    if (!a->insert_claim(alias_claim("ab", "same_as", "a", "b"))) _exit(5);
    turns.child_signals();
    if (!turns.child_waits()) _exit(6);                    // B has added its claim
    if (!a->flush_meta()) _exit(7);
    a->close_env().wait();
    turns.child_signals();
    _exit(0);
  }
  ASSERT_TRUE(turns.parent_waits());
  {
    LmdbBackend b = open_backend(dir);
    turns.parent_signals();
    ASSERT_TRUE(turns.parent_waits());
    ASSERT_TRUE(b.insert_claim(alias_claim("cd", "same_as", "c", "d")));
    turns.parent_signals();
    ASSERT_TRUE(turns.parent_waits());  // A has closed
    ASSERT_TRUE(b.flush_meta());
  }
  EXPECT_EQ(child_exit_status(pid), 0);
  const UnionFind aliases = reopened_aliases(dir);
  EXPECT_EQ(aliases.group_readonly("a"), (Group{"a", "b"}));
  EXPECT_EQ(aliases.group_readonly("c"), (Group{"c", "d"}));
}

// A commits its claim and is killed before it flushes; B, open since
// before, writes after it and flushes. A's claim is in the table.
TEST(AliasFlushRule, WriterKilledBeforeItsFlushKeepsItsClaim) {
  TempDir dir;
  { LmdbBackend created = open_backend(dir); }
  const TakingTurns turns;
  ASSERT_TRUE(turns.ok());
  const pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    auto a = LmdbBackend::open(dir.path().string());
    if (!a) _exit(3);
    turns.child_signals();
    if (!turns.child_waits()) _exit(4);
    if (!a->insert_claim(alias_claim("ab", "same_as", "a", "b"))) _exit(5);
    raise(SIGKILL);
    _exit(6);
  }
  ASSERT_TRUE(turns.parent_waits());
  {
    LmdbBackend b = open_backend(dir);
    turns.parent_signals();
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_TRUE(b.insert_claim(alias_claim("cd", "same_as", "c", "d")));
    ASSERT_TRUE(b.flush_meta());
  }
  const UnionFind aliases = reopened_aliases(dir);
  EXPECT_EQ(aliases.group_readonly("a"), (Group{"a", "b"}));
  EXPECT_EQ(aliases.group_readonly("c"), (Group{"c", "d"}));
}

// same_as(x, z) is flushed; A commits not_same_as(x, q), then B commits
// same_as(x, y). A replay in sequence order gives {x, y} and {z}, whichever
// store flushes first.
TEST(AliasFlushRule, NotSameAsBetweenTwoWritersFollowsSequenceOrder) {
  for (const bool a_first : {true, false}) {
    SCOPED_TRACE(a_first ? "A flushes first" : "B flushes first");
    TempDir dir;
    {
      LmdbBackend setup = open_backend(dir);
      ASSERT_TRUE(setup.insert_claim(alias_claim("xz", "same_as", "x", "z")));
      ASSERT_TRUE(setup.flush_meta());
    }
    {
      LmdbBackend a = open_backend(dir);
      LmdbBackend b = open_backend(dir);
      ASSERT_TRUE(a.insert_claim(alias_claim("split", "not_same_as", "x", "q")));
      ASSERT_TRUE(b.insert_claim(alias_claim("xy", "same_as", "x", "y")));
      ASSERT_TRUE((a_first ? a : b).flush_meta());
      ASSERT_TRUE((a_first ? b : a).flush_meta());
    }
    const UnionFind aliases = reopened_aliases(dir);
    EXPECT_EQ(aliases.group_readonly("x"), (Group{"x", "y"}));
    EXPECT_EQ(aliases.group_readonly("z"), Group{"z"});
  }
}

// ---- merge_from and clear_aliases ----

// The target holds same_as(a, b) and then not_same_as(a, -); the source
// holds the same same_as claim (re-applied: a and b join again) and a new
// one. Another store on the target commits same_as(c, d) before the merge
// and never flushes. The merge's flush stores the replay of every stored
// claim with the re-application at its place (after not_same_as(a, -), so
// a and b join again); clear_aliases then drops the re-application and
// keeps the other store's claim.
TEST(AliasFlushRule, MergeStoresTheReplayWithItsReapplicationsAndClearAliasesDropsThem) {
  TempDir dir;
  TempDir source_dir;
  {
    LmdbBackend source = open_backend(source_dir);
    ASSERT_EQ(source.insert_claims_batch({alias_claim("ab", "same_as", "a", "b"),
                                          alias_claim("ef", "same_as", "e", "f")}),
              2u);
    ASSERT_TRUE(source.flush_meta());
    source.close_env().wait();
  }
  LmdbBackend target = open_backend(dir);
  ASSERT_TRUE(target.insert_claim(alias_claim("ab", "same_as", "a", "b")));
  ASSERT_TRUE(target.flush_meta());
  ASSERT_TRUE(target.insert_claim(alias_claim("split", "not_same_as", "a", "-")));
  {
    LmdbBackend other = open_backend(dir);
    ASSERT_TRUE(other.insert_claim(alias_claim("cd", "same_as", "c", "d")));
  }  // let go without a flush

  ASSERT_EQ(target.merge_from(source_dir.path().string()).value(), 1u);
  for (const UnionFind& table :
       {target.alias_table(), stored_aliases(target), reopened_aliases(dir)}) {
    EXPECT_EQ(table.group_readonly("a"), (Group{"a", "b"}));  // re-applied
    EXPECT_EQ(table.group_readonly("c"), (Group{"c", "d"}));
    EXPECT_EQ(table.group_readonly("e"), (Group{"e", "f"}));
  }

  ASSERT_TRUE(target.clear_aliases());
  for (const UnionFind& table :
       {target.alias_table(), stored_aliases(target), reopened_aliases(dir)}) {
    EXPECT_EQ(table.group_readonly("a"), Group{"a"});
    EXPECT_EQ(table.group_readonly("c"), (Group{"c", "d"}));
    EXPECT_EQ(table.group_readonly("e"), (Group{"e", "f"}));
  }
}

// A merge's re-application is replayed where the merge applied it, not on
// top: the source's later not_same_as, written by the same pass after the
// re-applied same_as, splits the group again. Each case below makes the
// final flush take the replay rather than store the merge's own table.
TEST(AliasFlushRule, MergeReapplicationKeepsItsPlaceInTheReplay) {
  const std::pair<const char*, std::function<void(LmdbBackend&, const TempDir&)>> cases[] = {
      {"another store wrote", [](LmdbBackend&, const TempDir& dir) {
         LmdbBackend other = open_backend(dir);
         ASSERT_TRUE(other.insert_claim(alias_claim("xy", "likes", "x", "y")));
       }},
      {"a non-alias purge", [](LmdbBackend& target, const TempDir&) {
         Claim junk = alias_claim("xy", "likes", "x", "y");
         junk.provenance.source_id = "junk";
         ASSERT_TRUE(target.insert_claim(junk));
         ASSERT_EQ(target.purge_source("junk").value(), 1u);
       }},
  };
  for (const auto& [name, disturb] : cases) {
    SCOPED_TRACE(name);
    TempDir dir;
    TempDir source_dir;
    const auto add_to_source = [&](const Claim& claim) {
      LmdbBackend source = open_backend(source_dir);
      ASSERT_TRUE(source.insert_claim(claim));
      ASSERT_TRUE(source.flush_meta());
      source.close_env().wait();
    };
    add_to_source(alias_claim("ab", "same_as", "a", "b"));
    LmdbBackend target = open_backend(dir);
    ASSERT_EQ(target.merge_from(source_dir.path().string()).value(), 1u);
    add_to_source(alias_claim("split", "not_same_as", "a", "z"));
    disturb(target, dir);
    // The pass: "ab" re-applied, then "split" written.
    ASSERT_EQ(target.merge_from(source_dir.path().string()).value(), 1u);
    for (const UnionFind& table : {target.alias_table(), stored_aliases(target)}) {
      EXPECT_EQ(table.group_readonly("a"), Group{"a"});
      EXPECT_EQ(table.group_readonly("b"), Group{"b"});
    }
  }
}

// clear_aliases stores the rebuilt table whatever is stored: here a table
// that lost a link, marked as if it held every claim.
TEST(AliasFlushRule, ClearAliasesRepairsADamagedTable) {
  TempDir dir;
  LmdbBackend backend = open_backend(dir);
  ASSERT_TRUE(backend.insert_claim(alias_claim("ab", "same_as", "a", "b")));
  ASSERT_TRUE(backend.flush_meta());
  put_raw(*backend.env, backend.dbs.meta_blobs, "aliases", encode_record(UnionFind()));
  ASSERT_TRUE(backend.clear_aliases());
  EXPECT_EQ(stored_aliases(backend).group_readonly("a"), (Group{"a", "b"}));
  EXPECT_EQ(get_raw(*backend.env, backend.dbs.meta_blobs, "aliases_next_seq"), u64_le(1));
}

// A store that opened before another store's clear_aliases repaired the
// table does not put its old table back: the stored table is no longer the
// one it loaded, so its flush replays its claim onto the repaired one.
TEST(AliasFlushRule, AnotherStoresRepairIsKept) {
  TempDir dir;
  {
    LmdbBackend setup = open_backend(dir);
    ASSERT_TRUE(setup.insert_claim(alias_claim("ab", "same_as", "a", "b")));
    ASSERT_TRUE(setup.flush_meta());
    put_raw(*setup.env, setup.dbs.meta_blobs, "aliases", encode_record(UnionFind()));  // damaged
  }
  LmdbBackend a = open_backend(dir);
  EXPECT_EQ(a.alias_table().group_readonly("a"), Group{"a"});
  {
    LmdbBackend repairer = open_backend(dir);
    ASSERT_TRUE(repairer.clear_aliases());
  }
  ASSERT_TRUE(a.insert_claim(alias_claim("cd", "same_as", "c", "d")));
  ASSERT_TRUE(a.flush_meta());
  const UnionFind aliases = reopened_aliases(dir);
  EXPECT_EQ(aliases.group_readonly("a"), (Group{"a", "b"}));
  EXPECT_EQ(aliases.group_readonly("c"), (Group{"c", "d"}));
}

// ---- The shortcut ----

// A single writer stores its own table, as it is in memory (no replay: a
// replay would not keep this united pair, which no claim backs), with the
// end of claims as the mark; so it does on every later flush.
TEST(AliasFlushRule, SingleWriterStoresItsOwnTable) {
  TempDir dir;
  LmdbBackend backend = open_backend(dir);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string n = std::to_string(round);
    ASSERT_EQ(backend.insert_claims_batch({alias_claim("s" + n, "same_as", "s" + n, "t" + n),
                                           write_claim_fixture("o" + n)}),
              2u);
    backend.apply_alias_predicate(alias_claim("m" + n, "same_as", "only-in-memory-" + n, "m" + n));
    ASSERT_TRUE(backend.flush_meta());
    EXPECT_EQ(backend.alias_table().group_readonly("m" + n),
              (Group{"only-in-memory-" + n, "m" + n}));
    EXPECT_EQ(get_raw(*backend.env, backend.dbs.meta_blobs, "aliases"),
              encode_record(backend.alias_table()));
    EXPECT_EQ(get_raw(*backend.env, backend.dbs.meta_blobs, "aliases_next_seq"),
              u64_le(2 * (round + 1)));
  }
}

// Another store's claim, even one that is no alias claim, makes the flush
// replay: whether it was an alias claim is not looked at.
TEST(AliasFlushRule, AnotherStoresClaimMakesTheFlushReplay) {
  TempDir dir;
  LmdbBackend a = open_backend(dir);
  LmdbBackend b = open_backend(dir);
  ASSERT_TRUE(a.insert_claim(alias_claim("ab", "same_as", "a", "b")));
  ASSERT_TRUE(b.insert_claim(write_claim_fixture("other")));
  a.apply_alias_predicate(alias_claim("m", "same_as", "only-in-memory", "m"));
  ASSERT_TRUE(a.flush_meta());
  EXPECT_EQ(a.alias_table().group_readonly("m"), Group{"m"});
  EXPECT_EQ(a.alias_table().group_readonly("a"), (Group{"a", "b"}));
  EXPECT_EQ(get_raw(*a.env, a.dbs.meta_blobs, "aliases_next_seq"), u64_le(2));

  // Stored and adopted: the next flush takes the shortcut again.
  ASSERT_TRUE(a.insert_claim(alias_claim("cd", "same_as", "c", "d")));
  a.apply_alias_predicate(alias_claim("m", "same_as", "only-in-memory", "m"));
  ASSERT_TRUE(a.flush_meta());
  EXPECT_EQ(a.alias_table().group_readonly("m"), (Group{"only-in-memory", "m"}));
}

// A merge's chunks are this store's own claims: the merge's flush takes the
// shortcut too, and keeps the pair no claim backs.
TEST(AliasFlushRule, MergeKeepsTheShortcut) {
  TempDir dir;
  TempDir source_dir;
  {
    LmdbBackend source = open_backend(source_dir);
    ASSERT_TRUE(source.insert_claim(alias_claim("ab", "same_as", "a", "b")));
    ASSERT_TRUE(source.flush_meta());
    source.close_env().wait();
  }
  LmdbBackend target = open_backend(dir);
  target.apply_alias_predicate(alias_claim("m", "same_as", "only-in-memory", "m"));
  ASSERT_EQ(target.merge_from(source_dir.path().string()).value(), 1u);
  for (const UnionFind& table : {target.alias_table(), stored_aliases(target)}) {
    EXPECT_EQ(table.group_readonly("m"), (Group{"only-in-memory", "m"}));
    EXPECT_EQ(table.group_readonly("a"), (Group{"a", "b"}));
  }
}

// A flush with only metadata dirty writes no alias table and reads none.
TEST(AliasFlushRule, MetadataOnlyFlushLeavesTheAliasTable) {
  TempDir dir;
  LmdbBackend a = open_backend(dir);
  LmdbBackend b = open_backend(dir);
  ASSERT_TRUE(a.insert_claim(alias_claim("ab", "same_as", "a", "b")));
  ASSERT_TRUE(a.flush_meta());
  const auto stored = get_raw(*a.env, a.dbs.meta_blobs, "aliases");
  ASSERT_TRUE(b.insert_claim(write_claim_fixture("other")));
  b.metadata.register_vocabulary("ns", {{"gene"}, {}, {}});
  b.metadata_dirty = true;
  ASSERT_TRUE(b.flush_meta());
  EXPECT_EQ(get_raw(*a.env, a.dbs.meta_blobs, "aliases"), stored);
  EXPECT_EQ(get_raw(*a.env, a.dbs.meta_blobs, "aliases_next_seq"), u64_le(1));
  EXPECT_EQ(b.alias_table().group_readonly("a"), Group{"a"});  // not adopted either
}

}  // namespace
}  // namespace quorix

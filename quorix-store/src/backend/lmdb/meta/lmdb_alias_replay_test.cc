#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/meta/lmdb_alias_state.h"
#include "backend/lmdb/testing/lmdb_crash_test_support.h"
#include "backend/lmdb/testing/lmdb_write_test_support.h"

namespace quorix {
namespace {

using testing_support::get_raw;
using testing_support::open_backend;
using testing_support::put_raw;
using testing_support::run_in_killed_child;
using testing_support::TempDir;
using testing_support::u64_le;
using testing_support::alias_claim;
using testing_support::write_claim_fixture;
using Group = UnionFind::MemberSet;

void delete_raw(const lmdb::Environment& env, lmdb::Dbi db, std::string_view key) {
  auto txn = env.begin_write();
  ASSERT_TRUE(txn);
  ASSERT_EQ(txn->del(db, key), 0);
  ASSERT_EQ(txn->commit(), 0);
}

// A crash after committed alias claims: the reopened store holds every one
// of them in its table, in the order written, whether or not a flush stored
// part of them before; until its next flush, a second crash replays them
// again.
TEST(AliasReplay, CrashedStoreReopensWithEveryCommittedAliasClaim) {
  for (const bool flushed_first : {false, true}) {
    SCOPED_TRACE(flushed_first ? "flushed before" : "never flushed");
    TempDir dir;
    run_in_killed_child([&] {
      LmdbBackend backend = open_backend(dir);
      if (backend.insert_claims_batch({alias_claim("ab", "same_as", "a", "b")}) != 1) return false;
      if (flushed_first && !backend.flush_meta()) return false;
      return backend.insert_claims_batch({alias_claim("split", "not_same_as", "a", "-"),
                                          alias_claim("ac", "same_as", "a", "c"),
                                          write_claim_fixture("other")}) == 3;
    });

    // Let go without a flush, replayed again; flushed; then nothing to replay.
    for (const int reopen : {1, 2, 3}) {
      SCOPED_TRACE(reopen);
      LmdbBackend reopened = open_backend(dir);
      EXPECT_EQ(reopened.alias_table().group_readonly("a"), (Group{"a", "c"}));
      EXPECT_EQ(reopened.alias_table().group_readonly("b"), Group{"b"});
      EXPECT_EQ(reopened.alias_state().dirty(), reopen < 3);
      if (reopen == 2) {
        ASSERT_TRUE(reopened.flush_meta());
      }
    }
  }
}

// The replay reads only the alias claims from the stored mark on: claims
// below it are taken to be in the stored table, even when (as here) the
// table was emptied behind the store's back.
TEST(AliasReplay, OpenReadsOnlyTheClaimsFromTheMarkOn) {
  TempDir dir;
  {
    LmdbBackend backend = open_backend(dir);
    ASSERT_TRUE(backend.insert_claim(alias_claim("ab", "same_as", "a", "b")));
    ASSERT_TRUE(backend.flush_meta());
    EXPECT_EQ(get_raw(*backend.env, backend.dbs.meta_blobs, "aliases_next_seq"), u64_le(1));
    put_raw(*backend.env, backend.dbs.meta_blobs, "aliases", encode_record(UnionFind()));
    ASSERT_TRUE(backend.insert_claim(alias_claim("cd", "same_as", "c", "d")));
  }  // let go without a flush
  LmdbBackend reopened = open_backend(dir);
  EXPECT_EQ(reopened.alias_table().group_readonly("a"), Group{"a"});
  EXPECT_EQ(reopened.alias_table().group_readonly("c"), (Group{"c", "d"}));
}

// A table stored before the mark existed is kept as it is (its claims are
// unknown), and marked at open so that later claims are replayed.
TEST(AliasReplay, UnmarkedTableIsKeptAndMarkedAtOpen) {
  TempDir dir;
  {
    LmdbBackend backend = open_backend(dir);
    ASSERT_TRUE(backend.insert_claim(alias_claim("ab", "same_as", "a", "b")));
    ASSERT_TRUE(backend.flush_meta());
    put_raw(*backend.env, backend.dbs.meta_blobs, "aliases", encode_record(UnionFind()));
    delete_raw(*backend.env, backend.dbs.meta_blobs, "aliases_next_seq");
  }
  {
    LmdbBackend reopened = open_backend(dir);
    EXPECT_EQ(reopened.alias_table().group_readonly("a"), Group{"a"});
    EXPECT_EQ(get_raw(*reopened.env, reopened.dbs.meta_blobs, "aliases_next_seq"), u64_le(1));
    ASSERT_TRUE(reopened.insert_claim(alias_claim("cd", "same_as", "c", "d")));
  }
  LmdbBackend again = open_backend(dir);
  EXPECT_EQ(again.alias_table().group_readonly("a"), Group{"a"});
  EXPECT_EQ(again.alias_table().group_readonly("c"), (Group{"c", "d"}));
}

// A read-only open replays in memory and writes nothing.
TEST(AliasReplay, ReadOnlyOpenReplaysInMemoryOnly) {
  TempDir dir;
  run_in_killed_child([&] {
    LmdbBackend backend = open_backend(dir);
    return backend.insert_claim(alias_claim("ab", "same_as", "a", "b"));
  });
  auto opened = LmdbBackend::open_read_only(dir.path().string());
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->alias_table().group_readonly("a"), (Group{"a", "b"}));
  EXPECT_FALSE(opened->alias_state().dirty());
  EXPECT_EQ(get_raw(*opened->env, opened->dbs.meta_blobs, "aliases"), std::nullopt);
}

}  // namespace
}  // namespace quorix

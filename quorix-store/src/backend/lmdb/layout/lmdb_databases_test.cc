/*
 * Lists the named databases an environment actually holds, with their LMDB flags. It checks that
 * LmdbDatabases::open creates exactly the expected set, that opening again reuses the same
 * handles, and that a failure at any point leaves no named database behind.
 */
#include "backend/lmdb/layout/lmdb_databases.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "backend/lmdb/env/lmdb_cursor.h"
#include "backend/lmdb/testing/lmdb_test_support.h"

namespace quorix {
namespace {

using testing_support::TempDir;

// Name -> LMDB flags of every named database in the environment.
std::map<std::string, unsigned> named_databases(const lmdb::Environment& env) {
  std::map<std::string, unsigned> found;
  auto txn = env.begin_read();
  EXPECT_TRUE(txn);
  MDB_dbi main_db;
  // A null name opens the main database, whose keys are the names of the named databases.
  EXPECT_EQ(mdb_dbi_open(txn->raw(), nullptr, 0, &main_db), 0);
  auto cursor = lmdb::Cursor::open(*txn, lmdb::Dbi{main_db, env.raw()});
  lmdb::Entry entry;
  for (int rc = cursor->first(entry); rc == 0; rc = cursor->next(entry)) {
    std::string name(entry.key);
    MDB_dbi db;
    unsigned flags = 0;
    // Each name is opened again with no flags, only so that the flags it was created with can be
    // read.
    EXPECT_EQ(mdb_dbi_open(txn->raw(), name.c_str(), 0, &db), 0);
    EXPECT_EQ(mdb_dbi_flags(txn->raw(), db, &flags), 0);
    found[name] = flags;
  }
  return found;
}

TEST(LmdbDatabases, CreatesTheTwentyFourDatabasesWithTheirFlags) {
  TempDir dir;
  auto env = lmdb::open_environment(dir.path(), testing_support::small_env_options(32));
  ASSERT_TRUE(env);
  auto dbs = LmdbDatabases::open(**env);
  ASSERT_TRUE(dbs) << dbs.error().detail;

  std::map<std::string, unsigned> expected;
  for (const char* name :
       {"claims", "claim_id_idx", "entities", "meta_blobs", "status_overrides", "pred_type_counts",
        "src_type_counts", "entity_type_counts", "pred_id_counts", "claim_summaries",
        "entity_pred_counts", "entity_src_counts", "pred_pair_counts"}) {
    expected[name] = 0;
  }
  for (const char* name :
       {"content_id_idx", "entity_claims_idx", "adjacency_idx", "timestamp_idx", "source_idx",
        "predicate_idx", "namespace_idx", "project_idx", "entity_type_idx", "text_idx",
        "causal_adj"}) {
    expected[name] = MDB_DUPSORT;
  }
  EXPECT_EQ(named_databases(**env), expected);

  // The handles follow the declared order: the last one is causal_adj.
  testing_support::put_raw(**env, dbs->causal_adj, "k", "b");
  testing_support::put_raw(**env, dbs->causal_adj, "k", "a");
  auto txn = (*env)->begin_read();
  MDB_stat stat;
  ASSERT_EQ(txn->stat(dbs->causal_adj, stat), 0);
  // Two entries under one key show that the handle reaches a duplicate database; a plain database
  // would keep only "a", replacing "b".
  EXPECT_EQ(stat.ms_entries, 2u);

  // Opening again returns handles to the same databases.
  auto again = LmdbDatabases::open(**env);
  ASSERT_TRUE(again);
  // Equal ids mean the second open found the existing database instead of making another one.
  EXPECT_EQ(again->causal_adj.id, dbs->causal_adj.id);
}

TEST(LmdbDatabases, FirstFailureCreatesNothing) {
  const struct {
    unsigned max_dbs;
    std::optional<LmdbFaultSite> fault;
    std::string detail;
  } cases[] = {
      {0, std::nullopt, "create db claims: MDB_DBS_FULL: Environment maxdbs limit reached"},
      {5, std::nullopt, "create db: MDB_DBS_FULL: Environment maxdbs limit reached"},
      {13, std::nullopt, "create dup db: MDB_DBS_FULL: Environment maxdbs limit reached"},
      {32, LmdbFaultSite::BeginWrite, "begin_write: MDB_MAP_FULL: Environment mapsize limit reached"},
      {32, LmdbFaultSite::Commit, "commit: MDB_MAP_FULL: Environment mapsize limit reached"},
  };
  // max_dbs sets where the first refusal falls: 0 fails at claims, 5 at pred_type_counts after
  // claims and four plain databases, and 13 at the first duplicate index after claims and all
  // twelve plain ones.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    TempDir dir;
    auto env = lmdb::open_environment(dir.path(), testing_support::small_env_options(c.max_dbs));
    ASSERT_TRUE(env);
    if (c.fault) {
      auto plan = std::make_shared<LmdbFaultPlan>();
      plan->fail_nth(*c.fault, 1, MDB_MAP_FULL);
      (*env)->set_fault_plan(plan);
    }
    auto dbs = LmdbDatabases::open(**env);
    ASSERT_FALSE(dbs);
    EXPECT_EQ(dbs.error().detail, c.detail);
    // Whatever failed, the main database lists no names, so nothing opened before the failure was
    // kept.
    EXPECT_TRUE(named_databases(**env).empty());
  }
}

}  // namespace
}  // namespace quorix

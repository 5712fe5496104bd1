/*
 * Tests for the Store facade over an LMDB back end. Opening refuses a plain file, or a store's
 * data.mdb given in place of its directory, and leaves that file untouched. A missing path is
 * created by a writable open but rejected by a read-only one. Closing flushes pending metadata and
 * keeps the environment if that flush fails; after a successful close, environment reads fault
 * while in-memory answers still work. Registrations survive close and reopen, stored text that
 * cannot be parsed is skipped, and a read-only store drops registrations.
 */
#include "store/store.h"

#include <gtest/gtest.h>
#include <lmdb.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "store/store_test_support.h"

namespace quorix {
namespace {

using testing_support::fault_text;
using testing_support::lmdb_of;
using testing_support::open_store;
using testing_support::open_store_read_only;
using testing_support::read_file;
using testing_support::TempDir;

TEST(StoreOpen, LegacyRegularFileIsRefusedAndLeftAlone) {
  TempDir dir;
  const std::string path = dir.sub("old.db");
  // The file holds bytes that are not in LMDB form, so open must treat it as the legacy format.
  std::ofstream(path, std::ios::binary) << "legacy bytes";

  auto opened = Store::open(path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(),
            "ProvenanceError: Legacy database format detected at " + path +
                ". Only LMDB databases are supported. Please re-create the database.");
  // Refusing the open must not change or remove the file.
  EXPECT_EQ(read_file(path), "legacy bytes");
}

TEST(StoreOpen, AStoresDataFileGivenAsThePathNamesTheDirectoryToOpen) {
  TempDir dir;
  const std::string store_dir = dir.sub("S");
  {
    Store store = open_store(store_dir);
    ASSERT_TRUE(store.close());
  }
  const std::string before = read_file(store_dir + "/data.mdb");
  // Each case pairs a path ending in data.mdb with the directory the message must name: a doubled
  // slash is collapsed, but "/." is kept, so store_dir + "/./data.mdb" names store_dir + "/.".
  const struct {
    std::string path;
    std::string directory;
  } cases[] = {
      {store_dir + "/data.mdb", store_dir},
      {store_dir + "//data.mdb", store_dir},
      {store_dir + "/./data.mdb", store_dir + "/."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto opened = Store::open(c.path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(),
              "ProvenanceError: Legacy database format detected at " + c.path +
                  ". Only LMDB databases are supported. Please re-create the database. (a "
                  "store keeps its data in a file named data.mdb: to open the store, give its "
                  "directory, " +
                  c.directory + ")");
  }
  // The refused opens leave data.mdb byte-for-byte the same and create no lock file inside it.
  EXPECT_EQ(read_file(store_dir + "/data.mdb"), before);
  EXPECT_FALSE(std::filesystem::exists(store_dir + "/data.mdb/lock.mdb"));
}

TEST(StoreOpen, MissingPathIsCreatedAndReopened) {
  TempDir dir;
  // Neither level of the nested path exists, so a writable open has to create both directories.
  const std::string path = dir.sub("a/b");
  {
    Store store = open_store(path);
    EXPECT_FALSE(store.is_read_only());
    ASSERT_TRUE(store.close());
  }
  EXPECT_TRUE(std::filesystem::exists(path + "/data.mdb"));
  Store reopened = open_store(path);
  EXPECT_FALSE(reopened.is_read_only());
}

TEST(StoreOpen, ReadOnlyOpenNeedsAnExistingPath) {
  TempDir dir;
  auto missing = Store::open_read_only(dir.sub("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "ProvenanceError: database not found: " + dir.sub("missing"));

  // The temporary directory exists but holds no store, and a read-only open of it still succeeds.
  Store store = open_store_read_only(dir.path().string());
  EXPECT_TRUE(store.is_read_only());
}

TEST(StoreClose, AfterCloseTheEnvironmentFaultsAndMemoryStateAnswers) {
  TempDir dir;
  Store store = open_store(dir.path().string());
  store.register_predicate("treats", JsonValue{{"k", 1}});
  ASSERT_TRUE(store.close());
  EXPECT_FALSE(lmdb_of(store).env);

  // schema_version needs the environment and raises the closed-environment fault. resolve, the
  // predicate constraints and the read-only flag are answered from memory.
  EXPECT_EQ(fault_text([&] { (void)store.schema_version(); }), kClosedEnvironmentText);
  EXPECT_EQ(store.resolve("X"), "x");
  EXPECT_EQ(store.get_predicate_constraints().at("treats"), (JsonValue{{"k", 1}}));
  EXPECT_FALSE(store.is_read_only());
  // With nothing pending, checkpoint and a second close both succeed without an environment.
  EXPECT_TRUE(store.checkpoint());
  EXPECT_TRUE(store.close());  // nothing pending: no environment needed

  // The registration leaves metadata pending, so this close needs the environment and faults with
  // the short text.
  store.register_vocabulary("ns", {});
  EXPECT_EQ(fault_text([&] { (void)store.close(); }), kClosedEnvironmentShortText);
}

TEST(StoreClose, FailedFlushKeepsTheStoreOpen) {
  TempDir dir;
  Store store = open_store(dir.path().string());
  auto plan = std::make_shared<LmdbFaultPlan>();
  // Commits are counted in order: the first is the registration's own write, so the vocabulary is
  // still pending when close runs.
  plan->fail_nth(LmdbFaultSite::Commit, 1, MDB_MAP_FULL);  // the registration's own write
  plan->fail_nth(LmdbFaultSite::Commit, 2, MDB_MAP_FULL);  // the flush of close
  lmdb_of(store).env->set_fault_plan(plan);
  store.register_vocabulary("ns", {{"gene"}, {}, {}});

  auto closed = store.close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, StoreErrorKind::ProvenanceError);
  // The failed close kept the environment, so environment reads still work.
  ASSERT_TRUE(lmdb_of(store).env);
  EXPECT_EQ(store.schema_version(), kSchemaVersion);

  // No fault is planned for the third commit, so this close writes the vocabulary.
  ASSERT_TRUE(store.close());  // the retry flushes what the first attempt could not
  Store reopened = open_store(dir.path().string());
  EXPECT_EQ(reopened.get_registered_vocabularies().at("ns").entity_types,
            std::vector<std::string>{"gene"});
}

TEST(StoreMetadata, RegistrationsSurviveCloseAndReopen) {
  TempDir dir;
  // The values mix nested types and a negative number, with keys out of sorted order, so the round
  // trip is checked on more than flat values.
  const JsonValue constraint = JsonValue::parse(R"({"b": [true, null, 2.5], "a": {"n": -3}})");
  const JsonValue schema = JsonValue::parse(R"({"type": "object", "required": ["dose"]})");
  // The vocabulary includes a duplicate entry and an empty string, and both must come back
  // unchanged.
  const Vocabulary vocab{{"gene", "gene"}, {""}, {"paper"}};
  {
    Store store = open_store(dir.path().string());
    store.register_predicate("treats", constraint);
    store.register_payload_schema("dose/v1", schema);
    store.register_vocabulary("bio", vocab);
    ASSERT_TRUE(store.close());
  }
  Store store = open_store(dir.path().string());
  EXPECT_EQ(store.get_predicate_constraints(), (std::unordered_map<std::string, JsonValue>{
                                                    {"treats", constraint}}));
  EXPECT_EQ(store.get_payload_schemas(),
            (std::unordered_map<std::string, JsonValue>{{"dose/v1", schema}}));
  EXPECT_EQ(store.get_registered_vocabularies().at("bio"), vocab);
}

TEST(StoreMetadata, UnparsableStoredTextIsLeftOut) {
  TempDir dir;
  Store store = open_store(dir.path().string());
  store.register_payload_schema("good", JsonValue::array({1}));
  // These entries are written straight into the back end's metadata, skipping registration: one is
  // cut off and one has trailing text.
  lmdb_of(store).metadata.payload_schemas["bad"] = "{\"a\":";
  lmdb_of(store).metadata.payload_schemas["trailing"] = "[1] x";

  const auto schemas = store.get_payload_schemas();
  EXPECT_EQ(schemas.size(), 1u);
  EXPECT_EQ(schemas.at("good"), JsonValue::array({1}));
}

TEST(StoreReadOnly, RegistrationsDropTheirValue) {
  TempDir dir;
  { Store writable = open_store(dir.path().string()); }
  Store store = open_store_read_only(dir.path().string());

  store.register_predicate("p", JsonValue(1));
  store.register_payload_schema("s", JsonValue(2));
  store.register_vocabulary("ns", {});

  // The metadata stays equal to an empty MetadataStore, and nothing is marked pending for a flush.
  EXPECT_EQ(lmdb_of(store).metadata, MetadataStore{});
  EXPECT_FALSE(lmdb_of(store).metadata_dirty);
}

}  // namespace
}  // namespace quorix

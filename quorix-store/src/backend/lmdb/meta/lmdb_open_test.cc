/*
 * Tests how LmdbBackend::open and open_read_only build a backend from a directory. The cases cover
 * creating the files and the stamp on a new path, reporting a missing path, and restoring
 * next_seq, the alias and metadata blobs and the tombstoned set from stored bytes. They also cover
 * raising the schema stamp, and sharing or refusing an environment that is already open for the
 * same directory. Most tests first call seed_store to write raw entries through one open, then
 * open again, so the load path runs on exactly those bytes. Log capture goes through the global
 * g_logged, which record_log fills while it is the installed sink.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backend/lmdb/layout/lmdb_seq.h"
#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/meta/lmdb_alias_state.h"
#include "backend/lmdb/testing/lmdb_test_support.h"
#include "model/base/log.h"

namespace quorix {
namespace {

using testing_support::get_raw;
using testing_support::put_raw;
using testing_support::TempDir;
using testing_support::u64_le;

// Reads the current map size through MDB_envinfo. The EXPECT records a failing info call but does
// not stop the test.
uint64_t map_size_of(const LmdbBackend& backend) {
  MDB_envinfo info;
  EXPECT_EQ(backend.env->info(info), 0);
  return info.me_mapsize;
}

// Opens the store once to create it, lets `seed` write raw entries, and
// closes it again so that the next open loads what was written.
template <typename Seed>
void seed_store(const std::string& path, Seed seed) {
  auto backend = LmdbBackend::open(path);
  // ASSERT_TRUE inside a helper returns only from the helper, so the calling test goes on and its
  // own later checks report the problem.
  ASSERT_TRUE(backend) << backend.error().message();
  seed(*backend);
}

TEST(LmdbOpen, NewPathCreatesAnEmptyStampedStore) {
  TempDir dir;
  // Neither nested level exists yet, so open has to create the intermediate directories as well as
  // the store.
  const std::string path = dir.sub("nested/store");
  auto backend = LmdbBackend::open(path);
  ASSERT_TRUE(backend) << backend.error().message();

  EXPECT_TRUE(std::filesystem::exists(dir.path() / "nested/store/data.mdb"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "nested/store/lock.mdb"));
  // A writable open on a fresh store uses kOpenMapFloor as its map size; a read-only open uses
  // kReadMapFloor, as the empty-directory test shows.
  EXPECT_EQ(map_size_of(*backend), kOpenMapFloor);
  EXPECT_EQ(backend->env->options().max_readers, kMaxReaders);
  EXPECT_EQ(backend->schema_version(), kSchemaVersion);
  EXPECT_EQ(backend->next_seq, 0u);
  EXPECT_TRUE(backend->alias_table().parent().empty());
  EXPECT_EQ(backend->metadata, MetadataStore{});
  EXPECT_TRUE(backend->tombstoned.empty());
  // One combined check: every one of these flags must start false on a fresh open.
  EXPECT_FALSE(backend->read_only || backend->alias_state().dirty() || backend->metadata_dirty ||
               backend->include_retracted || backend->bulk_load_mode);
  EXPECT_EQ(backend->path, std::filesystem::path(path));
}

TEST(LmdbOpen, ReadOnlyOnAMissingPathNamesThePathAsGiven) {
  TempDir dir;
  // The trailing "/./" shows that the error message repeats the caller's string unchanged, not a
  // normalised path.
  const std::string path = dir.sub("missing") + "/./";
  auto backend = LmdbBackend::open_read_only(path);
  ASSERT_FALSE(backend);
  EXPECT_EQ(backend.error().message(), "ProvenanceError: database not found: " + path);
  // A failed read-only open leaves nothing behind: the missing directory is not created.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST(LmdbOpen, ReadOnlyOnAnEmptyDirectoryCreatesTheFilesButNoStamp) {
  TempDir dir;
  auto backend = LmdbBackend::open_read_only(dir.path().string());
  ASSERT_TRUE(backend) << backend.error().message();
  EXPECT_TRUE(backend->read_only);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "data.mdb"));
  EXPECT_EQ(map_size_of(*backend), kReadMapFloor);
  // The read-only open writes no schema stamp, so the version reads as kUnstampedSchemaVersion.
  EXPECT_EQ(backend->schema_version(), kUnstampedSchemaVersion);
}

TEST(LmdbOpen, NextSeqIsNeverBelowTheLastClaimPlusOne) {
  // Each case seeds an optional raw next_seq blob and an optional highest claim seq. The expected
  // value is the larger of the decoded blob and last_claim + 1: blob 5 with last claim 9 gives 10,
  // and blob 20 gives 20. A blob shorter than eight bytes is not read, a longer one is read from
  // its first eight bytes, and with neither source next_seq is 0.
  const struct {
    const char* name;
    std::optional<std::string> stored;
    std::optional<uint64_t> last_claim;
    uint64_t expected;
  } cases[] = {
      {"stored behind the claims", u64_le(5), 9, 10},
      {"stored ahead of the claims", u64_le(20), 9, 20},
      {"seven bytes are no value", u64_le(50).substr(0, 7), 9, 10},
      {"longer value: first eight bytes", u64_le(30) + "xyz", std::nullopt, 30},
      {"nothing at all", std::nullopt, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    seed_store(dir.path().string(), [&](LmdbBackend& b) {
      if (c.stored) put_raw(*b.env, b.dbs.meta_blobs, "next_seq", *c.stored);
      if (c.last_claim) {
        // A second, lower seq is stored as well, so the result depends on which claims key is the
        // highest, not merely on one being present.
        put_raw(*b.env, b.dbs.claims, SeqBytes(*c.last_claim - 1), "older claim");
        put_raw(*b.env, b.dbs.claims, SeqBytes(*c.last_claim), "claim");
      }
    });
    auto backend = LmdbBackend::open(dir.path().string());
    ASSERT_TRUE(backend) << backend.error().message();
    EXPECT_EQ(backend->next_seq, c.expected);
  }
}

std::vector<std::string> g_logged;
// Keeps only Warn messages for kLmdbLogTarget, so other log output cannot change the counts
// checked below.
void record_log(LogLevel level, std::string_view target, std::string_view message) {
  if (level == LogLevel::Warn && target == kLmdbLogTarget) g_logged.emplace_back(message);
}

TEST(LmdbOpen, UndecodableBlobsGiveEmptyTablesAndAWarning) {
  TempDir dir;
  seed_store(dir.path().string(), [&](LmdbBackend& b) {
    put_raw(*b.env, b.dbs.meta_blobs, "aliases", "\x01");
    put_raw(*b.env, b.dbs.meta_blobs, "metadata", "\x02");
  });
  g_logged.clear();
  set_log_sink(record_log);
  auto backend = LmdbBackend::open(dir.path().string());
  // The sink is reset before any assertion, so a failing ASSERT cannot leave record_log installed
  // for the tests that follow.
  set_log_sink(nullptr);
  ASSERT_TRUE(backend) << backend.error().message();
  EXPECT_TRUE(backend->alias_table().parent().empty());
  EXPECT_EQ(backend->metadata, MetadataStore{});
  ASSERT_EQ(g_logged.size(), 2u);
  // rfind(prefix, 0) == 0 is a starts-with check: the decoder's own error text follows the prefix.
  EXPECT_EQ(g_logged[0].rfind("Failed to deserialize aliases: ", 0), 0u) << g_logged[0];
  EXPECT_EQ(g_logged[1].rfind("Failed to deserialize metadata: ", 0), 0u) << g_logged[1];
  // The blob stays until a flush with the flag dirty replaces it.
  EXPECT_EQ(get_raw(*backend->env, backend->dbs.meta_blobs, "aliases"), "\x01");
}

TEST(LmdbOpen, StoredBlobsAreLoaded) {
  TempDir dir;
  UnionFind aliases;
  aliases.unite("a", "b");
  MetadataStore metadata;
  metadata.register_vocabulary("ns", {{"gene"}, {}, {}});
  seed_store(dir.path().string(), [&](LmdbBackend& b) {
    // Bytes appended after the encoded alias record do not stop it from loading.
    put_raw(*b.env, b.dbs.meta_blobs, "aliases", encode_record(aliases) + "trailing");
    put_raw(*b.env, b.dbs.meta_blobs, "metadata", encode_record(metadata));
  });
  auto backend = LmdbBackend::open(dir.path().string());
  ASSERT_TRUE(backend) << backend.error().message();
  // The representative of "a" must match the seeded table's, and the group of "a" must hold both
  // united ids.
  EXPECT_EQ(backend->alias_table().find_readonly("a"), aliases.find_readonly("a"));
  EXPECT_EQ(backend->alias_table().group_readonly("a").size(), 2u);
  EXPECT_EQ(backend->metadata, metadata);
}

TEST(LmdbOpen, TombstonedSetFollowsTheStatusBytes) {
  TempDir dir;
  seed_store(dir.path().string(), [](LmdbBackend& b) {
    // As the expected set shows, a first byte of 2 marks a claim tombstoned even with extra bytes
    // after it, a first byte of 4 does not, and an empty value is skipped.
    put_raw(*b.env, b.dbs.status_overrides, "gone", std::string(1, '\x02'));
    put_raw(*b.env, b.dbs.status_overrides, "gone-too", std::string("\x02\x00", 2));
    put_raw(*b.env, b.dbs.status_overrides, "verified", std::string(1, '\x04'));
    put_raw(*b.env, b.dbs.status_overrides, "empty", "");
  });
  // Both open paths build the tombstoned set. The explicit {} is needed because default arguments
  // are not carried through a member-function pointer.
  for (auto open : {&LmdbBackend::open, &LmdbBackend::open_read_only}) {
    auto backend = open(dir.path().string(), {});
    ASSERT_TRUE(backend) << backend.error().message();
    EXPECT_EQ(backend->tombstoned, (std::unordered_set<std::string>{"gone", "gone-too"}));
  }
}

TEST(LmdbOpen, StatusKeyThatIsNotUtf8FailsTheOpen) {
  TempDir dir;
  seed_store(dir.path().string(), [](LmdbBackend& b) {
    // A status key that is not valid UTF-8 fails the whole open rather than being skipped; detail
    // carries the decoder's message.
    put_raw(*b.env, b.dbs.status_overrides, "\xFF", std::string(1, '\x02'));
  });
  auto backend = LmdbBackend::open(dir.path().string());
  ASSERT_FALSE(backend);
  EXPECT_EQ(backend.error().detail,
            "read status_overrides: error while decoding: invalid utf-8 sequence of 1 bytes from "
            "index 0");
}

TEST(LmdbOpen, SchemaStampIsRaisedToFourButNeverLowered) {
  // A four-byte stamp below 4 reports 4, and a higher one keeps its value. A two-byte stamp
  // reports 4 even though it starts with 5. Bytes after the fourth are ignored, so 5 followed by
  // an extra byte still reports 5.
  const struct {
    std::string stored;
    uint32_t reported;
  } cases[] = {
      {std::string("\x03\x00\x00\x00", 4), 4},
      {std::string("\x05\x00", 2), 4},
      {std::string("\x05\x00\x00\x00", 4), 5},
      {std::string("\x05\x00\x00\x00\x09", 5), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported);
    TempDir dir;
    seed_store(dir.path().string(), [&](LmdbBackend& b) {
      put_raw(*b.env, b.dbs.meta_blobs, "schema_version", c.stored);
    });
    // A read-only open neither reads nor writes the stamp.
    {
      auto read_only = LmdbBackend::open_read_only(dir.path().string());
      ASSERT_TRUE(read_only);
      EXPECT_EQ(get_raw(*read_only->env, read_only->dbs.meta_blobs, "schema_version"), c.stored);
    }
    // Only the normal open reads the stamp and reports the raised value.
    auto backend = LmdbBackend::open(dir.path().string());
    ASSERT_TRUE(backend) << backend.error().message();
    EXPECT_EQ(backend->schema_version(), c.reported);
  }
}

TEST(LmdbOpen, TwoOpensOfOneDirectoryShareTheEnvironment) {
  TempDir dir;
  auto first = LmdbBackend::open(dir.path().string());
  ASSERT_TRUE(first);
  // Appending "." gives a different string for the same directory, yet both opens hold one
  // environment object.
  auto second = LmdbBackend::open((dir.path() / ".").string());
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(first->env.get(), second->env.get());
}

TEST(LmdbOpen, NormalAndReadOnlyCannotBeOpenAtOnce) {
  TempDir dir;
  {
    auto normal = LmdbBackend::open(dir.path().string());
    ASSERT_TRUE(normal);
    // The normal open still holds the directory's environment with writable options, so a
    // read-only open of it is refused.
    auto read_only = LmdbBackend::open_read_only(dir.path().string());
    ASSERT_FALSE(read_only);
    EXPECT_EQ(read_only.error().detail,
              "open read-only LMDB: an environment is already opened with different options");
  }
  // Released, the environment left the registry: now the read-only open wins.
  auto read_only = LmdbBackend::open_read_only(dir.path().string());
  ASSERT_TRUE(read_only) << read_only.error().message();
  // Now the read-only environment is the registered one, so the normal open is refused for the
  // same reason, under its own prefix.
  auto normal = LmdbBackend::open(dir.path().string());
  ASSERT_FALSE(normal);
  EXPECT_EQ(normal.error().detail,
            "open LMDB environment: an environment is already opened with different options");
}

TEST(LmdbOpen, AFileWhereTheDirectoryShouldBeFailsToCreate) {
  TempDir dir;
  // A regular file named "file" blocks creating file/store. detail holds the system's error text
  // from that directory creation.
  std::ofstream(dir.path() / "file") << "x";
  auto backend = LmdbBackend::open(dir.sub("file/store"));
  ASSERT_FALSE(backend);
  EXPECT_EQ(backend.error().detail, "create directory: Not a directory");
}

}  // namespace
}  // namespace quorix

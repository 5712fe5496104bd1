/*
 * Tests upsert_entity, upsert_entities_batch and update_display_name against a real store opened
 * in a fresh temporary directory for each test. The fixture's helpers read the databases directly,
 * with raw gets, a cursor over text_idx and entry counts, so the assertions check stored bytes
 * rather than the backend's own read path. Fault plans are installed without failures only to
 * count LMDB calls, and WarningCapture records the log lines a call emits. Batch tests check that
 * a failure part-way through leaves none of the batch stored.
 */
#include <gtest/gtest.h>
#include <lmdb.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backend/lmdb/env/lmdb_cursor.h"
#include "backend/lmdb/layout/lmdb_entity_keys.h"
#include "backend/lmdb/layout/lmdb_seq.h"
#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/testing/lmdb_test_support.h"
#include "model/base/log.h"

namespace quorix {
namespace {

using testing_support::get_raw;
using testing_support::put_raw;
using testing_support::TempDir;

using Postings = std::set<std::pair<std::string, std::string>>;  // (token, entity id)

// Filled by the sink that WarningCapture installs and emptied when a capture starts, so only one
// capture should be alive at a time.
std::vector<std::string> g_warnings;

// Collects the warnings of one test; the sink is process-wide.
class WarningCapture {
 public:
  // Replaces the process-wide sink; the destructor resets it to nullptr so later tests do not
  // write into g_warnings.
  WarningCapture() {
    g_warnings.clear();
    set_log_sink([](LogLevel, std::string_view, std::string_view message) {
      g_warnings.emplace_back(message);
    });
  }
  ~WarningCapture() { set_log_sink(nullptr); }
};

class LmdbEntityWrites : public ::testing::Test {
 protected:
  // A failed open stops the test here, before store_ is emplaced, so no test body runs on an empty
  // optional.
  void SetUp() override {
    auto opened = LmdbBackend::open(dir_.sub("store"));
    ASSERT_TRUE(opened) << opened.error().message();
    store_.emplace(std::move(*opened));
  }

  LmdbBackend& store() { return *store_; }

  // Decodes the raw record bytes; a decode error fails the test and yields nullopt, the same
  // result as a missing record.
  std::optional<EntityData> stored(std::string_view entity_id) {
    auto bytes = get_raw(*store().env, store().dbs.entities, entity_id);
    if (!bytes) return std::nullopt;
    auto entity = decode_entity_data(*bytes);
    EXPECT_TRUE(entity) << entity.error().text;
    return entity ? std::optional(*entity) : std::nullopt;
  }

  // All of text_idx, or the postings of one entity.
  Postings postings(std::optional<std::string_view> of_entity = std::nullopt) {
    // Scans the whole of text_idx in one read transaction; with of_entity, only the pairs whose
    // value is that id are kept.
    Postings found;
    auto txn = store().env->begin_read();
    auto cursor = lmdb::Cursor::open(*txn, store().dbs.text_idx);
    lmdb::Entry entry;
    // The loop stops on the first non-zero code, which covers both the end of the database and a
    // cursor error.
    for (int rc = cursor->first(entry); rc == 0; rc = cursor->next(entry)) {
      if (!of_entity || entry.value == *of_entity) found.emplace(entry.key, entry.value);
    }
    return found;
  }

  // nullopt means there is no counter entry at all, which the tests keep apart from a zero count.
  std::optional<uint64_t> type_count(std::string_view entity_type) {
    auto bytes = get_raw(*store().env, store().dbs.entity_type_counts, entity_type);
    if (!bytes) return std::nullopt;
    return decode_seq(*bytes);  // the same 8-byte big-endian form
  }

  // Entries of the four databases the entity writers touch.
  uint64_t entity_entries() {
    // Sums ms_entries over the four databases, so a total of 0 shows that none of them got a
    // single entry.
    auto txn = store().env->begin_read();
    uint64_t total = 0;
    for (lmdb::Dbi db : {store().dbs.entities, store().dbs.entity_type_idx, store().dbs.text_idx,
                         store().dbs.entity_type_counts}) {
      MDB_stat stat;
      EXPECT_EQ(txn->stat(db, stat), 0);
      total += stat.ms_entries;
    }
    return total;
  }

  TempDir dir_;
  std::optional<LmdbBackend> store_;
};

// The second call's type, name and timestamp are ignored for a known id; only its map merges: a
// becomes 2, b stays and c is added.
TEST_F(LmdbEntityWrites, SecondUpsertMergesExternalIdsAndKeepsEverythingElse) {
  store().upsert_entity("e1", "gene", "First", TextMap{{"a", "1"}, {"b", "x"}}, 100);
  const Postings postings_before = postings();
  store().upsert_entity("e1", "protein", "Second", TextMap{{"a", "2"}, {"c", "3"}}, 200);

  const EntityData expected{.id = "e1",
                            .entity_type = "gene",
                            .display_name = "First",
                            .external_ids = {{"a", "2"}, {"b", "x"}, {"c", "3"}},
                            .created_at = 100};
  EXPECT_EQ(stored("e1"), expected);
  EXPECT_EQ(type_count("gene"), 1u);
  EXPECT_EQ(type_count("protein"), std::nullopt);
  EXPECT_EQ(postings(), postings_before);

  // Without a map a known entity is left untouched: not even its record is put.
  auto plan = std::make_shared<LmdbFaultPlan>();
  // The plan injects no failure here; it only counts calls, so zero puts shows the record was not
  // rewritten.
  store().env->set_fault_plan(plan);
  store().upsert_entity("e1", "gene", "Third", std::nullopt, 300);
  EXPECT_EQ(plan->calls(LmdbFaultSite::Put), 0u);
  EXPECT_EQ(stored("e1"), expected);
}

TEST_F(LmdbEntityWrites, NewEntityIndexesEachTokenOfItsNameAndIdOnce) {
  const struct {
    const char* id;
    const char* display_name;
    const char* stored_name;
    Postings postings;
    // X1 gives 1 record + 1 type index + 3 tokens + 1 counter = 6; BRCA1-like gives 1 + 1 + 2 + 1
    // = 5.
    uint64_t puts;  // record, type index, one per distinct token, counter
  } cases[] = {
      {"X1",
       "Alpha beta ALPHA",
       "Alpha beta ALPHA",
       {{"alpha", "X1"}, {"beta", "X1"}, {"x1", "X1"}},
       6},
      // The name falls back to the id, whose tokens are then put only once.
      {"BRCA1-like", "", "BRCA1-like", {{"brca1", "BRCA1-like"}, {"like", "BRCA1-like"}}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto plan = std::make_shared<LmdbFaultPlan>();
    store().env->set_fault_plan(plan);

    store().upsert_entity(c.id, "gene", c.display_name, std::nullopt, 7);

    EXPECT_EQ(plan->calls(LmdbFaultSite::Put), c.puts);
    EXPECT_EQ(postings(c.id), c.postings);
    ASSERT_TRUE(stored(c.id));
    EXPECT_EQ(stored(c.id)->display_name, c.stored_name);
  }
  // Both ids are new entities of type gene, so the counter reaches 2 across the two cases.
  EXPECT_EQ(type_count("gene"), 2u);
}

TEST_F(LmdbEntityWrites, IdsLongerThan490BytesAreSkippedByBothUpserts) {
  // 490 bytes is the longest id that is stored; 491 is skipped.
  const std::string longest(490, 'a');
  const std::string too_long(491, 'b');
  WarningCapture warnings;

  store().upsert_entity(longest, "gene", "", std::nullopt, 1);
  store().upsert_entity(too_long, "gene", "", std::nullopt, 1);
  // The batch succeeds even though both of its entries are skipped: the first for its id and the
  // second for its 491-byte type.
  ASSERT_TRUE(store().upsert_entities_batch(
      std::vector<BulkEntity>{{too_long, "gene", "", {}}, {"short", std::string(491, 't'), "", {}}},
      1));

  EXPECT_TRUE(stored(longest));
  // The 490-byte id is its own single token, and its empty display name falls back to the id.
  EXPECT_EQ(postings(), (Postings{{longest, longest}}));
  EXPECT_EQ(type_count("gene"), 1u);
  const std::string skipped_long =
      "Skipping entity with oversized key (491 bytes): " + std::string(80, 'b') + "...";
  // too_long is warned about twice, once by each upsert; the "short" warning comes from its
  // oversized type, yet the message reports the id's 5 bytes.
  EXPECT_EQ(g_warnings,
            (std::vector<std::string>{skipped_long, skipped_long,
                                      "Skipping entity with oversized key (5 bytes): short..."}));
}

// LMDB would refuse some of these writes but not others, leaving a record
// without its type index or counter (or the reverse); nothing is written.
TEST_F(LmdbEntityWrites, UpsertRefusesKeysLmdbCannotStoreBeforeWritingAnything) {
  // Each case fails check_upsert_entity_keys, so the call logs one ProvenanceError line and leaves
  // all four databases empty.
  const struct {
    std::string id;
    std::string type;
    const char* error;
  } cases[] = {
      {"", "gene", "upsert_entity: entity_id must not be empty"},
      {"e1", "", "upsert_entity: entity_type must not be empty"},
      {"e1", std::string(512, 't'),
       "upsert_entity: entity_type must be at most 511 bytes, got 512"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    WarningCapture warnings;
    store().upsert_entity(c.id, c.type, "Name", TextMap{{"k", "v"}}, 1);

    EXPECT_EQ(entity_entries(), 0u);
    EXPECT_EQ(g_warnings, std::vector<std::string>{std::string("ProvenanceError: ") + c.error});
    // Calling the check directly pins the error's kind and text, not only the logged message.
    auto refused = check_upsert_entity_keys(c.id, c.type);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (StoreError{StoreErrorKind::ProvenanceError, c.error}));
  }

  // 511 bytes is the longest entity_type that upsert_entity accepts.
  const std::string longest_type(511, 't');
  store().upsert_entity("e1", longest_type, "", std::nullopt, 1);
  EXPECT_TRUE(stored("e1"));
  EXPECT_EQ(type_count(longest_type), 1u);
}

TEST_F(LmdbEntityWrites, BatchWhoseThirdEntityFailsStoresNoneOfIt) {
  // A counter value too short to hold a count fails the counter's read.
  put_raw(*store().env, store().dbs.entity_type_counts, "broken", "\x01");
  // Each third entity fails at a later step: the record put (empty id), the type index put (empty
  // type), or the counter read ("broken").
  const struct {
    BulkEntity third;
    const char* error_prefix;
  } cases[] = {
      {{"", "gene", "", {}}, "ProvenanceError: put entity: MDB_BAD_VALSIZE"},
      {{"e3", "", "", {}}, "ProvenanceError: put entity_type_idx: MDB_BAD_VALSIZE"},
      {{"e3", "broken", "", {}},
       "ProvenanceError: increment entity_type_counts: ProvenanceError: get counter: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error_prefix);
    const std::vector<BulkEntity> batch{
        {"e1", "gene", "One", {}}, {"e2", "gene", "Two", {}}, c.third};
    auto result = store().upsert_entities_batch(batch, 5);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with(c.error_prefix)) << result.error().message();
    // e1 and e2 were put earlier in the same transaction and vanish with the abort.
    EXPECT_EQ(stored("e1"), std::nullopt);
    EXPECT_EQ(stored("e2"), std::nullopt);
    EXPECT_EQ(type_count("gene"), std::nullopt);
    EXPECT_TRUE(postings().empty());
  }
}

// The second entry finds the record the first one put in the same transaction, so it only merges
// "b"; its drug type and "Other" name are dropped.
TEST_F(LmdbEntityWrites, BatchCreatesThenMergesARepeatedIdAndCountsItOnce) {
  const std::vector<BulkEntity> batch{{"e1", "gene", "One", {{"a", "1"}}},
                                      {"e1", "drug", "Other", {{"b", "2"}}}};
  ASSERT_TRUE(store().upsert_entities_batch(batch, 42));
  EXPECT_EQ(stored("e1"), (EntityData{.id = "e1",
                                      .entity_type = "gene",
                                      .display_name = "One",
                                      .external_ids = {{"a", "1"}, {"b", "2"}},
                                      .created_at = 42}));
  EXPECT_EQ(type_count("gene"), 1u);
  EXPECT_EQ(type_count("drug"), std::nullopt);
}

// Both writers still index and tokenize; only the type counter is skipped. e2 has an empty name,
// so its only token is its id.
TEST_F(LmdbEntityWrites, BulkLoadModeIndexesButDoesNotCount) {
  store().bulk_load_mode = true;
  store().upsert_entity("e1", "gene", "One", std::nullopt, 1);
  ASSERT_TRUE(store().upsert_entities_batch(std::vector<BulkEntity>{{"e2", "gene", "", {}}}, 1));
  EXPECT_TRUE(stored("e1") && stored("e2"));
  EXPECT_EQ(postings(), (Postings{{"e1", "e1"}, {"one", "e1"}, {"e2", "e2"}}));
  EXPECT_EQ(type_count("gene"), std::nullopt);
}

TEST_F(LmdbEntityWrites, RenamedEntityIsFoundByItsOldAndNewNames) {
  store().upsert_entity("e1", "gene", "Tumor necrosis factor", std::nullopt, 1);
  ASSERT_TRUE(store().update_display_name("e1", "Cachectin"));

  EXPECT_EQ(stored("e1")->display_name, "Cachectin");
  // "necrosis" comes from the old name's tokens, which stay in text_idx, yet the match returns the
  // record with the new name.
  for (const char* query : {"necrosis", "cachectin"}) {
    SCOPED_TRACE(query);
    const auto found = store().search_entities(query, 10);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].display_name, "Cachectin");
  }

  // An empty name is stored as it is and adds no token.
  const Postings before = postings();
  // An empty name yields no token, so the postings stay exactly as before.
  ASSERT_TRUE(store().update_display_name("e1", ""));
  EXPECT_EQ(stored("e1")->display_name, "");
  EXPECT_EQ(postings(), before);
}

TEST_F(LmdbEntityWrites, RenamingAnUnknownEntityReturnsFalseAndWritesNothing) {
  EXPECT_FALSE(store().update_display_name("missing", "Name"));
  // The missing id returns false after a commit that holds no puts.
  EXPECT_EQ(entity_entries(), 0u);
}

// The input checks run before require_env: the oversized id is skipped and the empty batch returns
// before begin_write, so neither throws.
TEST_F(LmdbEntityWrites, ClosedStoreFaultsAfterTheInputChecks) {
  (void)store().close_env();
  store().upsert_entity(std::string(491, 'a'), "gene", "", std::nullopt, 1);  // skipped first
  EXPECT_THROW(store().upsert_entity("e1", "gene", "", std::nullopt, 1), ClosedEnvironmentFault);
  EXPECT_TRUE(store().upsert_entities_batch({}, 1));
  EXPECT_THROW(
      (void)store().upsert_entities_batch(std::vector<BulkEntity>{{"e1", "gene", "", {}}}, 1),
      ClosedEnvironmentFault);
  EXPECT_THROW((void)store().update_display_name("e1", "x"), ClosedEnvironmentFault);
}

}  // namespace
}  // namespace quorix

// The write path's output pinned as digests: every key and value of each of
// the 24 databases after two batches of a fixture that has failing claims,
// repeated ids, over-long keys and multi-entry maps. The expected digests
// were taken from the write path before it was tuned, so a faster path must
// leave the same bytes. Stored claims are compared decoded, their maps as
// sorted sets: a map's entries are written in its own iteration order, and
// the compressed bytes may change with the map type or the compressor.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "backend/lmdb/env/lmdb_cursor.h"
#include "backend/lmdb/testing/lmdb_write_test_support.h"
#include "model/records/stored_claim.h"

namespace quorix {
namespace {

using testing_support::chunk_tuning;
using testing_support::named_databases;
using testing_support::open_backend;
using testing_support::TempDir;
using testing_support::write_claim_fixture;

// FNV-1a over length-prefixed fields, so that field boundaries count.
class Digest {
 public:
  // The length goes in first, so "ab" then "c" hashes differently from "a" then "bc".
  void add(std::string_view bytes) {
    add_u64(bytes.size());
    for (const char c : bytes) mix(static_cast<unsigned char>(c));
  }
  void add_u64(uint64_t value) {
    // Low byte first, whatever the host byte order.
    for (int i = 0; i < 8; ++i, value >>= 8) mix(value & 0xff);
  }
  // A presence flag goes in first, so nullopt and an empty string give different digests.
  void add_optional(const std::optional<std::string>& text) {
    add_u64(text.has_value());
    if (text) add(*text);
  }
  template <typename Map>
  void add_map(const Map& map) {
    // Copying into std::map orders the entries by key, so two maps with the same entries hash the
    // same whatever their iteration order.
    const std::map<std::string, std::string> sorted(map.begin(), map.end());
    add_u64(sorted.size());
    for (const auto& [key, value] : sorted) {
      add(key);
      add(value);
    }
  }
  uint64_t value() const { return hash_; }

 private:
  // The FNV-1a step: xor in the byte, then multiply by the 64-bit FNV prime.
  void mix(uint64_t byte) {
    hash_ ^= byte;
    hash_ *= 0x100000001b3ULL;
  }
  // The 64-bit FNV offset basis. An empty database leaves the digest untouched, which is why every
  // empty row below shows this value.
  uint64_t hash_ = 0xcbf29ce484222325ULL;
};

void add_entity(Digest& digest, const EntityRef& entity) {
  digest.add(entity.id);
  digest.add(entity.entity_type);
  digest.add(entity.display_name);
  digest.add_map(entity.external_ids);
}

// Covers every field in a fixed order, so reordering or dropping a field changes the digest.
void add_claim(Digest& digest, const Claim& claim) {
  digest.add(claim.claim_id);
  digest.add(claim.content_id);
  add_entity(digest, claim.subject);
  digest.add(claim.predicate.id);
  digest.add(claim.predicate.predicate_type);
  add_entity(digest, claim.object);
  // Doubles are hashed by their bit pattern, so values must match exactly, down to the sign of
  // zero.
  digest.add_u64(std::bit_cast<uint64_t>(claim.confidence));
  const Provenance& p = claim.provenance;
  digest.add(p.source_type);
  digest.add(p.source_id);
  digest.add_optional(p.method);
  digest.add_u64(p.chain.size());
  for (const std::string& link : p.chain) digest.add(link);
  digest.add_optional(p.model_version);
  digest.add_optional(p.organization);
  digest.add_optional(p.project);
  digest.add_optional(p.agent_id);
  digest.add_optional(p.source_version);
  digest.add_map(p.labels);
  digest.add_u64(claim.embedding.has_value());
  if (claim.embedding) {
    digest.add_u64(claim.embedding->size());
    for (const double x : *claim.embedding) digest.add_u64(std::bit_cast<uint64_t>(x));
  }
  digest.add_u64(claim.payload.has_value());
  if (claim.payload) {
    digest.add(claim.payload->schema_ref);
    digest.add(claim.payload->data_json);
  }
  // Negative timestamps wrap to large unsigned values, which keeps them distinct from positive
  // ones.
  digest.add_u64(static_cast<uint64_t>(claim.timestamp));
  digest.add_u64(static_cast<uint64_t>(claim.status));
  digest.add(claim.namespace_);
  digest.add_u64(static_cast<uint64_t>(claim.expires_at));
}

// One row: a database name, its entry count and its digest. The last row reuses it for the
// standard-error report.
struct DbDigest {
  std::string name;
  uint64_t entries;
  uint64_t digest;
  bool operator==(const DbDigest&) const = default;
};

// Prints a row in the same syntax as the entries of the expected tables below.
std::ostream& operator<<(std::ostream& out, const DbDigest& db) {
  // "0x" plus 16 hex digits plus the terminating NUL makes 19 characters.
  char hex[19];
  std::snprintf(hex, sizeof hex, "0x%016llx", static_cast<unsigned long long>(db.digest));
  return out << "{\"" << db.name << "\", " << db.entries << ", " << hex << "ULL}";
}

// One read transaction walks each database in named_databases order. Keys are always hashed raw;
// values are hashed raw everywhere except in claims.
std::vector<DbDigest> digest_databases(const LmdbBackend& backend) {
  std::vector<DbDigest> digests;
  auto txn = backend.env->begin_read();
  EXPECT_TRUE(txn);
  if (!txn) return digests;
  for (const auto& [name, db] : named_databases(backend.dbs)) {
    auto cursor = lmdb::Cursor::open(*txn, db);
    EXPECT_TRUE(cursor);
    if (!cursor) continue;
    Digest digest;
    uint64_t entries = 0;
    lmdb::Entry entry;
    // entries is incremented in the loop step, so it counts the entries the body saw and is 0 when
    // first() finds nothing.
    for (int rc = cursor->first(entry); rc == 0; rc = cursor->next(entry), ++entries) {
      digest.add(entry.key);
      // Databases are told apart by handle id.
      if (db.id != backend.dbs.claims.id) {
        digest.add(entry.value);
        continue;
      }
      // A claim that fails to decode is still counted, but only its key enters the digest.
      auto claim = decode_stored_claim(entry.value);
      EXPECT_TRUE(claim) << claim.error().message();
      if (claim) add_claim(digest, *claim);
    }
    digests.push_back({name, entries, digest.value()});
  }
  return digests;
}

// Claims that share entities, predicates and sources in many combinations,
// with maps of several entries, payloads and embeddings; some break a key
// limit (and fail, or skip an index), some repeat an earlier id.
std::vector<Claim> fixture_claims(size_t first, size_t n) {
  const char* predicates[] = {"activates", "inhibits", "same_as", "binds", "causes"};
  const char* types[] = {"causal", "", "assoc"};
  const std::string long_text(512, 'l');
  std::vector<Claim> claims;
  for (size_t i = first; i < first + n; ++i) {
    const std::string n_text = std::to_string(i);
    // When i % 97 == 5 the id of claim i - 3 is reused. In the first batch, i = 5, 102, 199 and
    // 296 repeat the ids of 2, 99, 196 and 293. In the second batch, i = 393 repeats 390.
    Claim claim = write_claim_fixture("wn:claim:" + std::to_string(i % 97 == 5 ? i - 3 : i));
    claim.content_id = "content:" + std::to_string(i % 11);
    // Subjects cycle over 53 synsets and objects over 41, with a display name only on the subject.
    claim.subject = {"wn:synset:" + std::to_string(i * 7 % 53), "synset", "S" + n_text, {}};
    claim.object = {"wn:synset:" + std::to_string(i * 3 % 41), "synset", "", {}};
    // Each subject gets 0 to 4 external ids and each claim 0 to 3 labels, so the maps range from
    // empty to several entries.
    for (size_t k = 0; k < i % 5; ++k) {
      claim.subject.external_ids["xref" + std::to_string(k)] = "id" + std::to_string(i + k);
    }
    // Every third object gets three external ids, the last one varying with i.
    if (i % 3 == 0) claim.object.external_ids = {{"a", "1"}, {"b", "2"}, {"c", n_text}};
    for (size_t k = 0; k < i % 4; ++k) {
      claim.provenance.labels["label" + std::to_string(k)] = n_text;
    }
    claim.predicate = {predicates[i % 5], types[i % 3]};
    claim.provenance.source_id = "src:" + std::to_string(i % 6);
    claim.provenance.source_type = types[(i + 1) % 3];
    claim.provenance.project =
        i % 4 == 0 ? std::optional<std::string>() : "p" + std::to_string(i % 2);
    claim.provenance.method = i % 2 ? std::optional<std::string>("m") : std::nullopt;
    claim.provenance.chain = {"a", n_text};
    claim.confidence = 1.0 / static_cast<double>(1 + i % 9);
    claim.namespace_ = i % 2 ? "ns" : "";
    claim.timestamp = static_cast<int64_t>(i % 7) - 3;
    if (i % 4 == 1) claim.embedding = std::vector<double>{0.5, -1.25, static_cast<double>(i)};
    if (i % 5 == 2) claim.payload = ClaimPayload{"schema:v1", "{\"n\":" + n_text + "}"};
    // Every 23rd claim gets a limit case from the cases below, by residue.
    switch (i % 23) {
      case 3: claim.subject.id = long_text; break;           // fails
      case 7: claim.object.id = long_text; break;            // skips the object's entries
      case 11: claim.namespace_ = long_text; break;          // fails
      case 13: claim.provenance.project = long_text; break;  // fails
      case 17:  // fails in full mode: the counter key is too long
        claim.subject.id = std::string(300, 's');
        claim.predicate.id = std::string(300, 'p');
        break;
      case 19: claim.subject.id.clear(); break;  // fails
    }
    claims.push_back(std::move(claim));
  }
  return claims;
}

// Two batches over small chunks; the second repeats ids of the first. The
// failure report on standard error is pinned too, as a last "stderr" entry
// (its line count and digest).
std::vector<DbDigest> digest_after_batches(bool bulk_load_mode, uint64_t expected_written) {
  TempDir dir;
  LmdbBackend backend = open_backend(dir, chunk_tuning(64));
  backend.bulk_load_mode = bulk_load_mode;
  ::testing::internal::CaptureStderr();
  // Both batches are summed into one count, checked against expected_written.
  uint64_t written = backend.insert_claims_batch(fixture_claims(0, 300));
  written += backend.insert_claims_batch(fixture_claims(250, 150));
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(written, expected_written);
  std::vector<DbDigest> digests = digest_databases(backend);
  Digest report_digest;
  report_digest.add(report);
  // The stderr row's count field holds the number of report lines.
  const auto lines = static_cast<uint64_t>(std::count(report.begin(), report.end(), '\n'));
  digests.push_back({"stderr", lines, report_digest.value()});
  return digests;
}

// Each row: database, entries, digest.
TEST(LmdbContentDigestTest, BulkLoadWritesTheExpectedContent) {
  // Empty databases show the offset basis. Bulk load leaves every count and summary database
  // empty.
  const std::vector<DbDigest> expected = {
      {"claims", 326, 0x9710f38a21caf7d1ULL},
      {"claim_id_idx", 326, 0x6f6f4cd25a51eec7ULL},
      {"content_id_idx", 326, 0xae7e57bf8e933175ULL},
      {"entity_claims_idx", 630, 0x16ab2b43415149caULL},
      {"adjacency_idx", 582, 0x739306444d0f6c59ULL},
      {"timestamp_idx", 326, 0x62c7a04b880d50a4ULL},
      {"source_idx", 326, 0x0278ec664aa6710bULL},
      {"predicate_idx", 326, 0x2b94f0fa65fc96ecULL},
      {"namespace_idx", 161, 0xb67a94813a150a8fULL},
      {"project_idx", 243, 0x18f8ff63f0d4b960ULL},
      {"entities", 0, 0xcbf29ce484222325ULL},
      {"entity_type_idx", 0, 0xcbf29ce484222325ULL},
      {"text_idx", 0, 0xcbf29ce484222325ULL},
      {"meta_blobs", 1, 0xbe972a3000ace273ULL},
      {"status_overrides", 0, 0xcbf29ce484222325ULL},
      {"pred_type_counts", 0, 0xcbf29ce484222325ULL},
      {"src_type_counts", 0, 0xcbf29ce484222325ULL},
      {"entity_type_counts", 0, 0xcbf29ce484222325ULL},
      {"pred_id_counts", 0, 0xcbf29ce484222325ULL},
      {"claim_summaries", 0, 0xcbf29ce484222325ULL},
      {"entity_pred_counts", 0, 0xcbf29ce484222325ULL},
      {"entity_src_counts", 0, 0xcbf29ce484222325ULL},
      {"pred_pair_counts", 0, 0xcbf29ce484222325ULL},
      {"causal_adj", 175, 0xec20399ee8486aebULL},
      {"stderr", 77, 0xcb73f4c4b3433910ULL},
  };
  // 326 claims are written in bulk load, against 309 in full mode, where the long counter keys
  // also fail.
  EXPECT_EQ(digest_after_batches(true, 326), expected);
}

TEST(LmdbContentDigestTest, FullModeWritesTheExpectedContent) {
  // Full mode also fills the count and summary databases, and its report has more lines than bulk
  // load's.
  const std::vector<DbDigest> expected = {
      {"claims", 309, 0xc88c4d49c690e20fULL},
      {"claim_id_idx", 309, 0x8d3392b5c2c46203ULL},
      {"content_id_idx", 309, 0x32d80aa833b74beeULL},
      {"entity_claims_idx", 596, 0xca7e0d62d82f3cd4ULL},
      {"adjacency_idx", 548, 0x63d1ed06da1cfbedULL},
      {"timestamp_idx", 309, 0xa63887b0aa05548aULL},
      {"source_idx", 309, 0xe36fd3b530b3d115ULL},
      {"predicate_idx", 309, 0x03cfda0612825469ULL},
      {"namespace_idx", 152, 0x7c5fe3cf48f4ed75ULL},
      {"project_idx", 230, 0x492e9a5a96243f07ULL},
      {"entities", 0, 0xcbf29ce484222325ULL},
      {"entity_type_idx", 0, 0xcbf29ce484222325ULL},
      {"text_idx", 0, 0xcbf29ce484222325ULL},
      {"meta_blobs", 1, 0xbe972a3000ace273ULL},
      {"status_overrides", 0, 0xcbf29ce484222325ULL},
      {"pred_type_counts", 2, 0xff9c7e8b9051c77dULL},
      {"src_type_counts", 2, 0x5c656041d7bdc717ULL},
      {"entity_type_counts", 0, 0xcbf29ce484222325ULL},
      {"pred_id_counts", 5, 0x4a849f3e2299a566ULL},
      {"claim_summaries", 309, 0xa8a1cc3bce1facddULL},
      {"entity_pred_counts", 257, 0xa3210cad05d249c1ULL},
      {"entity_src_counts", 300, 0x8264d8ad62e92ce4ULL},
      {"pred_pair_counts", 309, 0x0bd4e3944e1b0274ULL},
      {"causal_adj", 175, 0xec20399ee8486aebULL},
      {"stderr", 96, 0x7a8fc5342d915aadULL},
  };
  EXPECT_EQ(digest_after_batches(false, 309), expected);
}

}  // namespace
}  // namespace quorix

// Entity and graph queries on a synthetic store of QUORIX_BENCH_GRAPH_CLAIMS
// claims (default 100 000), bulk-loaded once before the first benchmark:
//
//   - "hub" is the subject of a tenth of the claims, each to a leaf of its
//     own, so walks from other entities never reach it;
//   - the rest link random "e<i>" entities, about ten claims per entity,
//     with mostly causal predicates (indexed in causal_adj) and some
//     associative ones.
//
// Counters: claims/s = claims decoded and returned per second; lookups/s =
// queries per second. The Raw benchmarks are the floor under the queries:
// the same index walks, gets and decompressions, with no claim decoding,
// filtering or copying.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <zstd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "backend/lmdb/env/lmdb_cursor.h"
#include "backend/lmdb/lmdb_backend.h"

namespace quorix {
namespace {

size_t claim_count() {
  const char* text = std::getenv("QUORIX_BENCH_GRAPH_CLAIMS");
  return text ? std::stoull(text) : 100'000;
}

const std::vector<std::string> kLinkPredicates = {
    "activates", "inhibits", "upregulates", "downregulates", "interacts_with", "associated_with"};
const std::unordered_set<std::string> kClosurePredicates = {"activates", "inhibits", "upregulates",
                                                            "downregulates"};

// A claim of typical size: display names, external ids, a provenance chain
// and a small payload.
Claim synthetic_claim(uint64_t n, std::string subject, std::string predicate, std::string object,
                      double confidence) {
  Claim c;
  c.claim_id = "clm_" + std::to_string(n);
  c.content_id = "cnt_" + std::to_string(n);
  c.subject = {std::move(subject), "gene", "Subject display name", {{"hgnc", "HGNC:11998"}}};
  c.predicate = {std::move(predicate), "causal"};
  c.object = {std::move(object), "gene", "Object display name", {{"hgnc", "HGNC:1784"}}};
  c.confidence = confidence;
  c.provenance.source_type = n % 3 ? "literature" : "database";
  c.provenance.source_id = "pmid:" + std::to_string(10'000'000 + n % 50'000);
  c.provenance.method = "text_mining";
  c.provenance.chain = {c.provenance.source_id, "extractor:v3"};
  c.payload = ClaimPayload::from_value(
      "schema:interaction/v1", JsonValue::parse(R"({"cell_line":"HCT116","fold_change":3.4})"));
  c.timestamp = 1'718'000'000 + static_cast<int64_t>(n);
  c.namespace_ = "default";
  return c;
}

class GraphStore {
 public:
  GraphStore() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorix_bench_graph_XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dir_ = pattern;
    auto opened = LmdbBackend::open(dir_.string());
    if (!opened) std::abort();
    backend = std::make_unique<LmdbBackend>(std::move(*opened));
    fill(claim_count());
  }
  ~GraphStore() {
    backend.reset();
    std::filesystem::remove_all(dir_);
  }

  std::string random_entity(std::mt19937_64& rng) const {
    return "e" + std::to_string(rng() % entity_count);
  }

  std::unique_ptr<LmdbBackend> backend;
  size_t entity_count = 0;
  size_t hub_claims = 0;

 private:
  void fill(size_t total) {
    hub_claims = total / 10;
    entity_count = std::max<size_t>(1, (total - hub_claims) / 5);  // two ends per claim
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> confidence(0.3, 1.0);
    backend->bulk_load_mode = true;
    std::vector<Claim> chunk;
    for (uint64_t n = 0; n < total; ++n) {
      if (n < hub_claims) {
        chunk.push_back(
            synthetic_claim(n, "hub", "activates", "leaf" + std::to_string(n), confidence(rng)));
      } else {
        chunk.push_back(synthetic_claim(n, random_entity(rng),
                                        kLinkPredicates[rng() % kLinkPredicates.size()],
                                        random_entity(rng), confidence(rng)));
      }
      if (chunk.size() == kClaimChunk || n + 1 == total) {
        backend->insert_claims_batch(std::move(chunk));
        chunk.clear();
      }
    }
    backend->bulk_load_mode = false;
  }

  std::filesystem::path dir_;
};

GraphStore& store() {
  static GraphStore instance;
  return instance;
}

void set_rates(benchmark::State& state, size_t claims) {
  state.counters["claims/s"] =
      benchmark::Counter(static_cast<double>(claims), benchmark::Counter::kIsRate);
  state.counters["lookups/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ClaimsForHub(benchmark::State& state) {
  const LmdbBackend& backend = *store().backend;
  const size_t limit = static_cast<size_t>(state.range(0));
  size_t claims = 0;
  for (auto _ : state) claims += backend.claims_for("hub", {}, {}, 0.0, limit).size();
  set_rates(state, claims);
}
BENCHMARK(BM_ClaimsForHub)->Arg(10)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_ClaimsForEntity(benchmark::State& state) {
  const GraphStore& s = store();
  std::mt19937_64 rng(1);
  size_t claims = 0;
  for (auto _ : state) claims += s.backend->claims_for(s.random_entity(rng), {}, {}, 0.0, 0).size();
  set_rates(state, claims);
}
BENCHMARK(BM_ClaimsForEntity)->Unit(benchmark::kMicrosecond);

void BM_BfsClaims(benchmark::State& state) {
  const GraphStore& s = store();
  const size_t depth = static_cast<size_t>(state.range(0));
  std::mt19937_64 rng(2);
  size_t claims = 0;
  for (auto _ : state) claims += s.backend->bfs_claims(s.random_entity(rng), depth).size();
  set_rates(state, claims);
}
BENCHMARK(BM_BfsClaims)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

void BM_TransitiveClosure(benchmark::State& state) {
  const GraphStore& s = store();
  std::mt19937_64 rng(3);
  size_t rows = 0;
  for (auto _ : state) {
    rows += s.backend->transitive_closure(s.random_entity(rng), kClosurePredicates, 5).size();
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  state.counters["lookups/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TransitiveClosure)->Unit(benchmark::kMillisecond);

// One Zstandard frame into `buffer` (kept between calls); its length.
size_t decompress(ZSTD_DCtx* dctx, std::string_view frame, std::string& buffer) {
  ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
  if (buffer.size() < 4096) buffer.resize(4096);
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  ZSTD_outBuffer out{buffer.data(), buffer.size(), 0};
  for (;;) {
    const size_t pending = ZSTD_decompressStream(dctx, &out, &in);
    if (ZSTD_isError(pending) || pending == 0 || out.pos < out.size) return out.pos;
    buffer.resize(buffer.size() * 2);
    out = {buffer.data(), buffer.size(), out.pos};
  }
}

// The entity's seqs, a get and a decompression per claim; nothing decoded.
// Stops after `limit` claims (0: all), as claims_for does.
size_t raw_reads(const LmdbBackend& backend, const std::string& entity, size_t limit,
                 ZSTD_DCtx* dctx, std::string& buffer) {
  auto txn = backend.env->begin_read();
  if (!txn) std::abort();
  auto seqs = lmdb::DupValues::open(*txn, backend.dbs.entity_claims_idx, entity);
  if (!seqs) std::abort();
  size_t claims = 0;
  std::string_view seq, value;
  while (seqs->next(seq) == 0) {
    if (txn->get(backend.dbs.claims, seq, value) != 0) continue;
    value.remove_prefix(1);  // the tag byte
    benchmark::DoNotOptimize(decompress(dctx, value, buffer));
    if (++claims == limit) break;
  }
  return claims;
}

void BM_RawHub(benchmark::State& state) {
  const LmdbBackend& backend = *store().backend;
  const size_t limit = static_cast<size_t>(state.range(0));
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  std::string buffer;
  size_t claims = 0;
  for (auto _ : state) claims += raw_reads(backend, "hub", limit, dctx.get(), buffer);
  set_rates(state, claims);
}
BENCHMARK(BM_RawHub)->Arg(10)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_RawEntity(benchmark::State& state) {
  const GraphStore& s = store();
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  std::string buffer;
  std::mt19937_64 rng(1);
  size_t claims = 0;
  for (auto _ : state) claims += raw_reads(*s.backend, s.random_entity(rng), 0, dctx.get(), buffer);
  set_rates(state, claims);
}
BENCHMARK(BM_RawEntity)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorix

// The LMDB entity store at scale: creating entities in batches, searching
// for a common and a rare token, and reading single entities.
//
// QUORIX_BENCH_ENTITIES sets the number of entities (default 100 000).
// Entity i has the id "E<i, 7 digits>" (one token, found by exactly one
// entity: the rare query) and the display name "<family> <i>", the family
// being one of four words (each found by a quarter of the entities: the
// common query). Search results are capped at 10.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "backend/lmdb/layout/lmdb_constants.h"
#include "backend/lmdb/lmdb_backend.h"

namespace quorix {
namespace {

constexpr const char* kFamilies[] = {"kinase", "receptor", "channel", "transporter"};

uint64_t entity_count() {
  const char* configured = std::getenv("QUORIX_BENCH_ENTITIES");
  return configured ? std::stoull(configured) : 100'000;
}

std::string entity_id(uint64_t i) {
  char id[24];
  std::snprintf(id, sizeof id, "E%07llu", static_cast<unsigned long long>(i));
  return id;
}

std::vector<BulkEntity> make_entities(uint64_t count) {
  std::vector<BulkEntity> entities;
  entities.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    entities.push_back({entity_id(i),
                        "type" + std::to_string(i % 8),
                        std::string(kFamilies[i % 4]) + " " + std::to_string(i),
                        {{"source", "S" + std::to_string(i)}}});
  }
  return entities;
}

// A store directory under the system's temporary directory, removed with it.
class BenchStore {
 public:
  BenchStore() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorix_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    auto opened = LmdbBackend::open(dir_.string());
    if (!opened) std::abort();
    backend_ = std::make_unique<LmdbBackend>(std::move(*opened));
  }
  ~BenchStore() {
    backend_->close_env().wait();
    std::filesystem::remove_all(dir_);
  }

  LmdbBackend& backend() { return *backend_; }

  // Upserts in batches of kSmallChunk, the batch size of a merge.
  void load(const std::vector<BulkEntity>& entities) {
    const std::span<const BulkEntity> all(entities);
    for (size_t start = 0; start < all.size(); start += kSmallChunk) {
      auto batch = all.subspan(start, std::min<size_t>(kSmallChunk, all.size() - start));
      if (!backend_->upsert_entities_batch(batch, 1)) std::abort();
    }
  }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<LmdbBackend> backend_;
};

// Built on first use, shared by the read benchmarks.
BenchStore& loaded_store() {
  static BenchStore store;
  static const bool loaded = (store.load(make_entities(entity_count())), true);
  (void)loaded;
  return store;
}

void BM_UpsertEntitiesBatch(benchmark::State& state) {
  const std::vector<BulkEntity> entities = make_entities(entity_count());
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<BenchStore>();
    state.ResumeTiming();
    store->load(entities);
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * entities.size()));
}
BENCHMARK(BM_UpsertEntitiesBatch)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SearchCommonToken(benchmark::State& state) {
  LmdbBackend& backend = loaded_store().backend();
  for (auto _ : state) benchmark::DoNotOptimize(backend.search_entities("kinase", 10));
}
BENCHMARK(BM_SearchCommonToken)->Unit(benchmark::kMillisecond);

void BM_SearchRareToken(benchmark::State& state) {
  LmdbBackend& backend = loaded_store().backend();
  const std::string query = entity_id(entity_count() / 2);
  for (auto _ : state) benchmark::DoNotOptimize(backend.search_entities(query, 10));
}
BENCHMARK(BM_SearchRareToken)->Unit(benchmark::kMicrosecond);

void BM_GetEntity(benchmark::State& state) {
  LmdbBackend& backend = loaded_store().backend();
  const uint64_t count = entity_count();
  uint64_t i = 0;
  for (auto _ : state) {
    // A multiplicative stride visits the ids in a scattered order.
    i = (i + 2'654'435'761ULL) % count;
    benchmark::DoNotOptimize(backend.get_entity(entity_id(i)));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetEntity);

}  // namespace
}  // namespace quorix

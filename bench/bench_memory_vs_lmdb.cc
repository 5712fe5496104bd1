// The in-memory back end against the LMDB back end on one workload, from
// C++: insert_claims_batch of QUORIX_BENCH_CLAIMS claims (default
// 1 000 000) into an empty store, then claims_for over 2 000 entities of that
// store (every filter off, no limit).
//
// Runs are interleaved, three rounds of LMDB insert, memory insert, LMDB
// claims_for, memory claims_for, so both back ends see the same machine
// load; compare within a round, or take the best or the median of rounds.
// The time column is wall time of the measured call alone; counters:
//   cpu_s        process CPU time of the measured call (both back ends run
//                on the caller's thread, so this is their own work)
//   claims_per_s claims inserted, or returned by claims_for, per wall second
//   vs_lmdb      (memory runs) the LMDB run's wall time over this one's, in
//                the same round; cpu_vs_lmdb the same for CPU time
//   rss_mb_per_million  resident memory the store added, per million
//                claims (memory: the heap after the batch was freed; LMDB:
//                the map pages it touched), measured around the insert
//
// Claims are of typical size: display names, an external id, a method, a
// provenance chain on one in three, a small payload on one in ten. Entity
// ids are drawn with a Zipf-like skew (rank r with weight about 1/r) from
// count/10 ids; 20 predicates, 1 000 sources. The LMDB store lives under
// the system's temporary directory and is removed with it.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "backend/lmdb/lmdb_backend.h"
#include "backend/memory/memory_backend.h"

namespace quorix {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 3;
constexpr size_t kQueries = 2'000;

uint64_t claim_count() {
  const char* configured = std::getenv("QUORIX_BENCH_CLAIMS");
  return configured ? std::stoull(configured) : 1'000'000;
}

uint64_t entity_pool() { return std::max<uint64_t>(claim_count() / 10, 16); }

std::string entity_id(uint64_t rank) { return "ent:" + std::to_string(rank); }

std::vector<Claim> make_claims(uint64_t count) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Rank r with probability about 1/r: exp of a uniform over [0, ln(n+1)).
  auto skewed = [&](uint64_t n) {
    const double rank = std::exp(unit(random) * std::log(static_cast<double>(n) + 1.0)) - 1.0;
    return std::min<uint64_t>(static_cast<uint64_t>(rank), n - 1);
  };
  const char* predicates[] = {"activates",   "inhibits",       "upregulates", "downregulates",
                              "causes",      "associated_with", "binds",      "interacts_with",
                              "part_of",     "located_in",     "expressed_in", "targets",
                              "treats",      "co_occurs_with", "similar_to",  "member_of",
                              "produces",    "consumes",       "measured_by", "precedes"};
  const char* types[] = {"gene", "protein", "disease", "compound", "pathway"};
  const uint64_t pool = entity_pool();

  std::vector<Claim> claims;
  claims.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    Claim c;
    c.claim_id = "clm_" + std::to_string(i);
    c.content_id = "cnt_" + std::to_string(i % 10 == 0 && i > 0 ? i / 2 : i);
    const uint64_t subject = skewed(pool);
    const uint64_t object = skewed(pool);
    c.subject = {entity_id(subject), types[subject % 5], "Entity " + std::to_string(subject),
                 {{"xref", "X:" + std::to_string(subject)}}};
    c.object = {entity_id(object), types[object % 5], "Entity " + std::to_string(object),
                {{"xref", "X:" + std::to_string(object)}}};
    const size_t predicate = skewed(std::size(predicates));
    c.predicate = {predicates[predicate], predicate < 5 ? "causal" : "other"};
    c.confidence = unit(random);
    const uint64_t source = skewed(1000);
    c.provenance.source_type = source % 2 ? "literature" : "database";
    c.provenance.source_id = "pmid:" + std::to_string(10'000'000 + source * 7919);
    c.provenance.method = "text_mining";
    if (i % 3 == 0) c.provenance.chain = {c.provenance.source_id, "extractor:v3"};
    if (i % 10 == 0) {
      c.payload = ClaimPayload::from_value(
          "schema:evidence/v1", JsonValue::parse(R"({"assay":"western blot","fold_change":2.5})"));
    }
    c.timestamp = 1'700'000'000 + static_cast<int64_t>(i / 16);
    c.namespace_ = "default";
    claims.push_back(std::move(c));
  }
  return claims;
}

const std::vector<Claim>& claims() {
  static const std::vector<Claim> made = make_claims(claim_count());
  return made;
}

// The entities claims_for asks about: uniform over the pool, so most are
// ordinary entities with a few claims and some are the skew's hubs.
const std::vector<std::string>& query_entities() {
  static const std::vector<std::string> ids = [] {
    std::mt19937_64 random(11);
    std::uniform_int_distribution<uint64_t> pick(0, entity_pool() - 1);
    std::vector<std::string> out;
    for (size_t i = 0; i < kQueries; ++i) out.push_back(entity_id(pick(random)));
    return out;
  }();
  return ids;
}

double process_cpu_seconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// Wall and CPU seconds of one call.
struct Timing {
  double wall = 0;
  double cpu = 0;
};

template <typename Fn>
Timing timed(Fn&& fn) {
  const double cpu = process_cpu_seconds();
  const auto began = Clock::now();
  fn();
  return {std::chrono::duration<double>(Clock::now() - began).count(),
          process_cpu_seconds() - cpu};
}

class LmdbStore {
 public:
  LmdbStore() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorix_bench_mem_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    auto opened = LmdbBackend::open(dir_.string());
    if (!opened) std::abort();
    backend.emplace(std::move(*opened));
  }
  ~LmdbStore() {
    backend.reset();
    std::filesystem::remove_all(dir_);
  }
  std::optional<LmdbBackend> backend;

 private:
  std::filesystem::path dir_;
};

// The store each back end's latest insert filled; claims_for reads it.
std::unique_ptr<LmdbStore> g_lmdb;
std::unique_ptr<MemoryBackend> g_memory;
// The LMDB timings of the current round, for the memory runs' ratios.
Timing g_lmdb_insert, g_lmdb_claims_for;

void report(benchmark::State& state, const Timing& timing, uint64_t claims_done,
            const Timing* lmdb) {
  state.SetIterationTime(timing.wall);
  state.counters["cpu_s"] = timing.cpu;
  state.counters["claims_per_s"] = static_cast<double>(claims_done) / timing.wall;
  if (lmdb != nullptr) {
    state.counters["vs_lmdb"] = lmdb->wall / timing.wall;
    state.counters["cpu_vs_lmdb"] = lmdb->cpu / timing.cpu;
  }
}

void insert(benchmark::State& state, bool memory) {
  for (auto _ : state) {
    // Drop the previous round's store first, so its memory is not counted.
    if (memory) {
      g_memory.reset();
    } else {
      g_lmdb.reset();
    }
    (void)claims();  // made once, before the first measurement
    malloc_trim(0);
    const double rss_before = resident_mb();
    std::vector<Claim> batch = claims();
    uint64_t stored = 0;
    Timing timing;
    if (memory) {
      g_memory = std::make_unique<MemoryBackend>();
      timing = timed([&] { stored = g_memory->insert_claims_batch(std::move(batch), 0); });
    } else {
      g_lmdb = std::make_unique<LmdbStore>();
      timing = timed([&] { stored = g_lmdb->backend->insert_claims_batch(std::move(batch)); });
    }
    batch = {};
    malloc_trim(0);
    if (stored != claims().size()) std::abort();
    if (!memory) g_lmdb_insert = timing;
    report(state, timing, stored, memory ? &g_lmdb_insert : nullptr);
    state.counters["rss_mb_per_million"] =
        (resident_mb() - rss_before) * 1e6 / static_cast<double>(claims().size());
  }
}

void claims_for(benchmark::State& state, bool memory) {
  for (auto _ : state) {
    uint64_t returned = 0;
    const Timing timing = timed([&] {
      for (const std::string& id : query_entities()) {
        const auto found = memory ? g_memory->claims_for(id, std::nullopt, std::nullopt, 0.0, 0)
                                  : g_lmdb->backend->claims_for(id, std::nullopt, std::nullopt,
                                                                0.0, 0);
        returned += found.size();
      }
    });
    if (returned == 0) std::abort();
    if (!memory) g_lmdb_claims_for = timing;
    report(state, timing, returned, memory ? &g_lmdb_claims_for : nullptr);
    state.counters["queries_per_s"] = static_cast<double>(kQueries) / timing.wall;
  }
}

// Registered round by round so the runs interleave.
const bool registered = [] {
  for (int round = 0; round < kRounds; ++round) {
    const std::string suffix = "/round:" + std::to_string(round);
    for (const auto& [name, fn, memory] :
         {std::tuple{"InsertBatch/lmdb", &insert, false},
          std::tuple{"InsertBatch/memory", &insert, true},
          std::tuple{"ClaimsFor/lmdb", &claims_for, false},
          std::tuple{"ClaimsFor/memory", &claims_for, true}}) {
      benchmark::RegisterBenchmark((name + suffix).c_str(),
                                   [fn = fn, memory = memory](benchmark::State& state) {
                                     fn(state, memory);
                                   })
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
}  // namespace quorix

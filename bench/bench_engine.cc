// The claim write engine at scale: insert_claims_batch on synthetic claims,
// with bulk-load mode off and on, against a baseline that makes the same
// LMDB calls claim by claim (the same keys, values of the same sizes,
// counters read and rewritten per claim, one commit per chunk) without
// the record encoding, compression, checks or grouping. vs_baseline is the
// engine's rate over the baseline's. Further runs: the engine paying for
// one failure that only LMDB reports (a chunk written twice); planning and
// checking the claims alone; and the stored-value encoding (record
// encoding plus Zstandard) and the record encoding alone, single-threaded,
// to show what compression costs.
//
// QUORIX_BENCH_CLAIMS sets the number of claims (default 20 000; the
// figures worth quoting use 1 000 000). Entity ids are drawn with a
// Zipf-like skew (rank r with weight about 1/r) from count/4 ids; 30
// predicates (the 13 causal-adjacency ones among them), 1 000 sources, a
// small payload on one claim in ten. Stores live under the system's
// temporary directory and are removed after each run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "backend/lmdb/layout/lmdb_claim_plan.h"
#include "backend/lmdb/layout/lmdb_seq.h"
#include "backend/lmdb/lmdb_backend.h"
#include "model/base/predicates.h"
#include "model/records/claim_codec.h"
#include "model/records/claim_summary.h"
#include "model/records/stored_claim.h"

namespace quorix {
namespace {

using Clock = std::chrono::steady_clock;

uint64_t claim_count() {
  const char* configured = std::getenv("QUORIX_BENCH_CLAIMS");
  return configured ? std::stoull(configured) : 20'000;
}

std::string hex_id(std::mt19937_64& random, const char* prefix) {
  char id[40];
  std::snprintf(id, sizeof id, "%s%016llx", prefix, static_cast<unsigned long long>(random()));
  return id;
}

std::vector<Claim> make_claims(uint64_t count) {
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const uint64_t entity_pool = std::max<uint64_t>(count / 4, 16);
  // Rank r with probability about 1/r: exp of a uniform over [0, ln(n+1)).
  auto skewed = [&](uint64_t n) {
    const double rank = std::exp(unit(random) * std::log(static_cast<double>(n) + 1.0)) - 1.0;
    return std::min<uint64_t>(static_cast<uint64_t>(rank), n - 1);
  };
  std::vector<std::string> predicates(kCausalAdjPredicates.begin(), kCausalAdjPredicates.end());
  for (const char* other : {"associated_with", "binds", "interacts_with", "part_of", "same_as",
                            "located_in", "expressed_in", "targets", "treats", "co_occurs_with",
                            "similar_to", "member_of", "produces", "consumes", "measured_by",
                            "precedes", "contains"}) {
    predicates.push_back(other);
  }
  const char* source_types[] = {"literature", "database", "experiment", "model", "curation"};
  const char* entity_types[] = {"gene", "protein", "disease", "compound", "pathway"};

  std::vector<Claim> claims;
  claims.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    Claim c;
    c.claim_id = hex_id(random, "clm_");
    c.content_id = i % 10 == 0 && i > 0 ? claims[i / 2].content_id : hex_id(random, "cnt_");
    const uint64_t subject = skewed(entity_pool);
    const uint64_t object = skewed(entity_pool);
    c.subject = {"ent:" + std::to_string(subject), entity_types[subject % 5], "", {}};
    c.object = {"ent:" + std::to_string(object), entity_types[object % 5], "", {}};
    const size_t predicate = skewed(predicates.size());
    c.predicate = {predicates[predicate], predicate < kCausalAdjPredicates.size() ? "causal" : "other"};
    c.confidence = unit(random);
    const uint64_t source = skewed(1000);
    c.provenance.source_type = source_types[source % 5];
    c.provenance.source_id = "pmid:" + std::to_string(10'000'000 + source * 7919);
    c.provenance.method = "extraction";
    if (i % 3 == 0) c.provenance.project = "project-" + std::to_string(i % 7);
    if (i % 10 == 0) {
      c.payload = ClaimPayload::from_value(
          "schema:evidence/v1", JsonValue::parse(R"({"assay":"western blot","fold_change":)" +
                                                 std::to_string(1.0 + unit(random) * 4) + "}"));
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
    backend_.reset();
    std::filesystem::remove_all(dir_);
  }
  LmdbBackend& backend() { return *backend_; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<LmdbBackend> backend_;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Claims per second of the baseline, by bulk-load mode, for the ratios.
double baseline_rate[2] = {0, 0};

void report(benchmark::State& state, double seconds, bool bulk, bool is_baseline) {
  const double rate = static_cast<double>(claims().size()) / seconds;
  state.SetIterationTime(seconds);
  state.counters["claims_per_s"] = rate;
  if (is_baseline) {
    baseline_rate[bulk] = rate;
  } else if (baseline_rate[bulk] > 0) {
    state.counters["vs_baseline"] = rate / baseline_rate[bulk];
  }
}

// The baseline's LMDB calls for one claim under `seq`.
void baseline_claim(lmdb::WriteTxn& txn, const LmdbDatabases& dbs, const ClaimPlan& plan,
                    uint64_t seq, std::string_view stored_value, std::string_view summary_value) {
  const SeqBytes seq_key(seq);
  std::string_view found;
  (void)txn.get(dbs.claim_id_idx, plan.steps()[1].key, found);
  for (const ClaimStep& step : plan.steps()) {
    const lmdb::Dbi db = claim_db_handle(dbs, step.db);
    switch (step.kind) {
      case ClaimStepKind::StoredClaim:
        (void)txn.put(db, seq_key, stored_value);
        break;
      case ClaimStepKind::Summary:
        (void)txn.put(db, seq_key, summary_value);
        break;
      case ClaimStepKind::SeqIndex:
        (void)txn.put(db, step.key, seq_key);
        break;
      case ClaimStepKind::Index:
      case ClaimStepKind::CausalIndex:
        (void)txn.put(db, step.key, step.value);
        break;
      case ClaimStepKind::Count:
      case ClaimStepKind::ConfCount: {
        char value[16] = {};
        if (txn.get(db, step.key, found) == 0) found.copy(value, sizeof value);
        ++value[0];
        (void)txn.put(db, step.key, {value, step.kind == ClaimStepKind::Count ? 8u : 16u});
        break;
      }
    }
  }
}

void BM_Baseline(benchmark::State& state) {
  const bool bulk = state.range(0) != 0;
  const auto& all = claims();
  // Value sizes as the engine stores them; the bytes themselves are filler.
  std::vector<uint32_t> stored_sizes, summary_sizes;
  for (const Claim& claim : all) {
    stored_sizes.push_back(static_cast<uint32_t>(encode_stored_claim(claim)->size()));
    summary_sizes.push_back(static_cast<uint32_t>(encoded_record_size(ClaimSummary::from_claim(claim))));
  }
  const std::string filler(1 << 16, 'v');
  for (auto _ : state) {
    BenchStore store;
    const LmdbBackend& backend = store.backend();
    double seconds = 0;
    for (size_t start = 0; start < all.size(); start += kClaimChunk) {
      const size_t end = std::min<size_t>(start + kClaimChunk, all.size());
      KeyArena arena;
      std::vector<ClaimPlan> plans;
      plans.reserve(end - start);
      for (size_t i = start; i < end; ++i) plans.emplace_back(all[i], bulk, arena);
      const auto began = Clock::now();
      auto txn = backend.env->begin_write();
      for (size_t i = start; i < end; ++i) {
        baseline_claim(*txn, backend.dbs, plans[i - start], i,
                       std::string_view(filler).substr(0, stored_sizes[i]),
                       std::string_view(filler).substr(0, summary_sizes[i]));
      }
      if (txn->commit() != 0) std::abort();
      seconds += seconds_since(began);
    }
    report(state, seconds, bulk, true);
  }
}

// With `lmdb_failure`, one put in the middle of the first chunk fails as
// only LMDB can fail one (an I/O error): the chunk is written again
// without that claim, which is what such a failure costs.
void BM_Engine(benchmark::State& state) {
  const bool bulk = state.range(0) != 0;
  const bool lmdb_failure = state.range(1) != 0;
  for (auto _ : state) {
    BenchStore store;
    store.backend().bulk_load_mode = bulk;
    if (lmdb_failure) {
      auto plan = std::make_shared<LmdbFaultPlan>();
      plan->fail_nth(LmdbFaultSite::Put, std::min<uint64_t>(claims().size(), kClaimChunk) * 5, EIO);
      store.backend().env->set_fault_plan(plan);
    }
    std::vector<Claim> batch = claims();
    const auto began = Clock::now();
    const uint64_t written = store.backend().insert_claims_batch(std::move(batch));
    const double seconds = seconds_since(began);
    if (written != claims().size() - (lmdb_failure ? 1 : 0)) std::abort();
    report(state, seconds, bulk, false);
  }
}

// Planning each claim's entries and checking them against LMDB's limits,
// the part of the engine that finds failing claims before writing.
void BM_PlanAndCheck(benchmark::State& state) {
  for (auto _ : state) {
    KeyArena arena;
    const auto began = Clock::now();
    size_t refused = 0;
    for (size_t i = 0; i < claims().size(); ++i) {
      if (i % kClaimChunk == 0) arena.clear();
      const ClaimPlan plan(claims()[i], false, arena);
      refused += first_refused_step(plan, 511).has_value();
    }
    benchmark::DoNotOptimize(refused);
    const double seconds = seconds_since(began);
    state.SetIterationTime(seconds);
    state.counters["claims_per_s"] = static_cast<double>(claims().size()) / seconds;
  }
}

// The stored-value encoding alone, as the engine runs it per claim.
void BM_StoredValueEncoding(benchmark::State& state) {
  for (auto _ : state) {
    const auto began = Clock::now();
    for (const Claim& claim : claims()) benchmark::DoNotOptimize(encode_stored_claim(claim));
    const double seconds = seconds_since(began);
    state.SetIterationTime(seconds);
    state.counters["claims_per_s"] = static_cast<double>(claims().size()) / seconds;
  }
}

void BM_RecordEncoding(benchmark::State& state) {
  for (auto _ : state) {
    const auto began = Clock::now();
    for (const Claim& claim : claims()) benchmark::DoNotOptimize(encode_claim(claim));
    const double seconds = seconds_since(began);
    state.SetIterationTime(seconds);
    state.counters["claims_per_s"] = static_cast<double>(claims().size()) / seconds;
  }
}

BENCHMARK(BM_Baseline)->ArgName("bulk")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine)->ArgNames({"bulk", "lmdb_failure"})->Args({0, 0})->Args({1, 0})->Args({0, 1})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanAndCheck)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoredValueEncoding)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordEncoding)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorix

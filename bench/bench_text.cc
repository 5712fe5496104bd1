// Query-side text handling: entity-id normalisation and search tokens, on an
// all-ASCII id (the common case) and on text that needs the Unicode path.
#include <benchmark/benchmark.h>

#include <string>

#include "model/text/normalize.h"
#include "model/text/tokenizer.h"

namespace {

const std::string kAsciiId = "TNF-Alpha Receptor 1";
const std::string kMixedId = "TNF-\u03B1  Rezeptor Caf\u00E9 \uFB01";
const std::string kAsciiName = "Tumor Necrosis Factor Receptor Superfamily Member 1A";
const std::string kMixedName = "Tumor-Nekrose-Faktor-\u03B1 Rezeptor \u00DCberfamilie Mitglied 1A";

void bm_normalize_entity_id(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(quorix::normalize_entity_id(text));
}

void bm_tokenize_lowercase(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(quorix::tokenize_lowercase(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

BENCHMARK_CAPTURE(bm_normalize_entity_id, ascii, kAsciiId);
BENCHMARK_CAPTURE(bm_normalize_entity_id, mixed, kMixedId);
BENCHMARK_CAPTURE(bm_tokenize_lowercase, ascii, kAsciiName);
BENCHMARK_CAPTURE(bm_tokenize_lowercase, mixed, kMixedName);

}  // namespace

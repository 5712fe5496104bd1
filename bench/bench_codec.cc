// Claim record encoding and the stored claim value, on a typical claim of
// about half a kilobyte with a small payload. The stored-value decode runs
// twice: with the per-thread decompression context the library reuses, and
// with a fresh context per call, to show what the reuse saves.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <string>

#include "model/records/claim_codec.h"
#include "model/records/stored_claim.h"

namespace quorix {
namespace {

Claim typical_claim() {
  Claim c;
  c.claim_id = "clm_01HZX3K9V7Q2W8N5B4C6D1E0FA";
  c.content_id = "cnt_9f86d081884c7d659a2feaa0c55ad015";
  c.subject = {"gene:TP53", "gene", "Tumor protein p53", {{"hgnc", "HGNC:11998"}, {"uniprot", "P04637"}}};
  c.predicate = {"activates", "causal"};
  c.object = {"gene:CDKN1A", "gene", "p21", {{"hgnc", "HGNC:1784"}}};
  c.confidence = 0.87;
  c.provenance.source_type = "literature";
  c.provenance.source_id = "pmid:12345678";
  c.provenance.method = "text_mining";
  c.provenance.chain = {"pmid:12345678", "extractor:v3"};
  c.provenance.model_version = "extractor-3.2.1";
  c.provenance.organization = "lab-a";
  c.provenance.labels = {{"batch", "2024-06"}};
  c.payload = ClaimPayload::from_value(
      "schema:interaction/v1",
      JsonValue::parse(R"({"cell_line":"HCT116","evidence":["western blot","qPCR"],"fold_change":3.4,"p_value":0.001})"));
  c.timestamp = 1718000000;
  c.status = ClaimStatus::Active;
  c.namespace_ = "default";
  return c;
}

// The stored-value decode with a new decompression context for every call.
Claim decode_with_fresh_context(std::string_view value) {
  ZSTD_DCtx* ctx = ZSTD_createDCtx();
  std::string record(ZSTD_getFrameContentSize(value.data() + 1, value.size() - 1), '\0');
  ZSTD_inBuffer in{value.data() + 1, value.size() - 1, 0};
  ZSTD_outBuffer out{record.data(), record.size(), 0};
  ZSTD_decompressStream(ctx, &out, &in);
  ZSTD_freeDCtx(ctx);
  return std::move(*decode_claim(record));
}

void BM_EncodeClaim(benchmark::State& state) {
  const Claim claim = typical_claim();
  for (auto _ : state) benchmark::DoNotOptimize(encode_claim(claim));
  state.counters["bytes"] = static_cast<double>(claim_encoded_size(claim));
}
BENCHMARK(BM_EncodeClaim);

void BM_DecodeClaim(benchmark::State& state) {
  const std::string bytes = encode_claim(typical_claim());
  for (auto _ : state) benchmark::DoNotOptimize(decode_claim(bytes));
}
BENCHMARK(BM_DecodeClaim);

// What the payload check in decode costs: parse and canonical re-print of
// the payload text alone.
void BM_PayloadParseAndPrint(benchmark::State& state) {
  const std::string text = typical_claim().payload->data_json;
  std::string printed;
  for (auto _ : state) {
    printed.clear();
    print_json_to(*parse_json(text), printed);
    benchmark::DoNotOptimize(printed.data());
  }
}
BENCHMARK(BM_PayloadParseAndPrint);

void BM_EncodeStoredClaim(benchmark::State& state) {
  const Claim claim = typical_claim();
  for (auto _ : state) benchmark::DoNotOptimize(encode_stored_claim(claim));
  state.counters["bytes"] = static_cast<double>(encode_stored_claim(claim)->size());
}
BENCHMARK(BM_EncodeStoredClaim);

void BM_DecodeStoredClaim(benchmark::State& state) {
  const std::string value = *encode_stored_claim(typical_claim());
  for (auto _ : state) benchmark::DoNotOptimize(decode_stored_claim(value));
}
BENCHMARK(BM_DecodeStoredClaim);

void BM_DecodeStoredClaimFreshContext(benchmark::State& state) {
  const std::string value = *encode_stored_claim(typical_claim());
  for (auto _ : state) benchmark::DoNotOptimize(decode_with_fresh_context(value));
}
BENCHMARK(BM_DecodeStoredClaimFreshContext);

}  // namespace
}  // namespace quorix

/*
 * Computes Okapi BM25 scores as the header defines them, one term at a time in term_score, summed
 * over the document's term frequencies. Two entry families share that term formula: one looks
 * document frequencies up by term text, the other indexes a list by query-term position. The
 * candidate wrappers add only the document-length lookup and pair the score with the entity id.
 */
#include "model/text/bm25.h"

#include <cmath>

namespace quorix {
namespace {

double term_score(uint64_t tf_count, uint64_t df_count, double dl, double avgdl, double n) {
  const double tf = static_cast<double>(tf_count);
  const double df = static_cast<double>(df_count);
  // The + 1 inside the log keeps idf at or above 0 while df is at most n + 0.5. With n 1 and df 1
  // it is ln(0.5 / 1.5 + 1) = ln(4/3).
  const double idf = std::log((n - df + 0.5) / (df + 0.5) + 1.0);
  // 2.2 is k1 + 1, 1.2 is k1, 0.75 is b and 0.25 is 1 - b. The grouping is the header's fixed
  // evaluation order, so regrouping can change the last bits.
  return tf * 2.2 / ((dl * 0.75 / avgdl + 0.25) * 1.2 + tf) * idf;
}

double doc_length(const DocLengths& doc_lengths, const std::string& entity_id) {
  const auto found = doc_lengths.find(entity_id);
  return static_cast<double>(found == doc_lengths.end() ? 1 : found->second);
}

}  // namespace

double bm25_score(const TermCounts& term_freqs, const TermCounts& doc_freqs, double dl,
                  double avgdl, double n) {
  double sum = -0.0;
  for (const auto& [term, tf] : term_freqs) {
    const auto found = doc_freqs.find(term);
    const uint64_t df = found == doc_freqs.end() ? 1 : found->second;
    sum += term_score(tf, df, dl, avgdl, n);
  }
  return sum;
}

double bm25_score_lmdb(const IndexedTermFreqs& term_freqs, const std::vector<uint64_t>& doc_freqs,
                       double dl, double avgdl, double n) {
  double sum = -0.0;
  for (const auto& [index, tf] : term_freqs) sum += term_score(tf, doc_freqs[index], dl, avgdl, n);
  return sum;
}

ScoredEntity score_search_candidate(const std::string& entity_id, const TermCounts& term_freqs,
                                    const TermCounts& doc_freqs, const DocLengths& doc_lengths,
                                    double avgdl, double n) {
  const double dl = doc_length(doc_lengths, entity_id);
  return {entity_id, bm25_score(term_freqs, doc_freqs, dl, avgdl, n)};
}

ScoredEntity score_search_candidate_lmdb(const std::string& entity_id,
                                         const IndexedTermFreqs& term_freqs,
                                         const std::vector<uint64_t>& doc_freqs,
                                         const DocLengths& doc_lengths, double avgdl, double n) {
  const double dl = doc_length(doc_lengths, entity_id);
  return {entity_id, bm25_score_lmdb(term_freqs, doc_freqs, dl, avgdl, n)};
}

}  // namespace quorix

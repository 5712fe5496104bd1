// Okapi BM25 (k1 = 1.2, b = 0.75) of one document for a query, in 64-bit
// floats with a fixed evaluation order:
//   sum over the document's terms of
//     (tf * 2.2) / (((dl * 0.75) / avgdl + 0.25) * 1.2 + tf)
//       * ln(((N - df) + 0.5) / (df + 0.5) + 1)
// The sum starts at -0.0, the exact identity of floating-point addition, and
// follows the iteration order of the term frequencies (which may move the last
// bits). The *_lmdb forms key terms by query-term index instead of by text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorix {

// Term text -> count (term frequencies of one document, or document
// frequencies over all documents).
using TermCounts = std::unordered_map<std::string, uint64_t>;

// (query-term index, term frequency) pairs of one document, each index at most
// once and below the length of the matching document-frequency list.
using IndexedTermFreqs = std::vector<std::pair<size_t, uint64_t>>;

// Entity id -> document length in tokens.
using DocLengths = std::unordered_map<std::string, uint64_t>;

struct ScoredEntity {
  std::string entity_id;
  double score;
};

// A term missing from doc_freqs counts as df 1.
double bm25_score(const TermCounts& term_freqs, const TermCounts& doc_freqs, double dl,
                  double avgdl, double n);

// doc_freqs[i] is the document frequency of query term i.
double bm25_score_lmdb(const IndexedTermFreqs& term_freqs, const std::vector<uint64_t>& doc_freqs,
                       double dl, double avgdl, double n);

// Scores one candidate with its length from doc_lengths (1 when absent).
ScoredEntity score_search_candidate(const std::string& entity_id, const TermCounts& term_freqs,
                                    const TermCounts& doc_freqs, const DocLengths& doc_lengths,
                                    double avgdl, double n);

ScoredEntity score_search_candidate_lmdb(const std::string& entity_id,
                                         const IndexedTermFreqs& term_freqs,
                                         const std::vector<uint64_t>& doc_freqs,
                                         const DocLengths& doc_lengths, double avgdl, double n);

}  // namespace quorix

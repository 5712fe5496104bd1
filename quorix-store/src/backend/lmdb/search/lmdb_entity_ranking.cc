#include "backend/lmdb/search/lmdb_entity_ranking.h"

#include <lmdb.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "backend/lmdb/env/lmdb_cursor.h"
#include "backend/lmdb/reads/lmdb_entity_lookup.h"
#include "model/records/record_codec.h"
#include "model/text/normalize.h"
#include "model/text/tokenizer.h"

namespace quorix {
namespace {

struct Candidate {
  std::string_view entity_id;   // points into the read snapshot
  IndexedTermFreqs term_freqs;  // by query-term index, ascending
  uint64_t doc_length = 1;
};

uint64_t search_token_count(std::string_view text) { return tokenize(lowercase_full(text)).size(); }

// The postings of one term: entity ids in ascending byte order, each once (a
// key's duplicates are a sorted set). Values that are not UTF-8 are skipped;
// a failed read ends the list with what was read.
std::vector<std::string_view> read_postings(const lmdb::Txn& txn, lmdb::Dbi text_idx,
                                            const std::string& term) {
  std::vector<std::string_view> posted;
  auto values = lmdb::DupValues::open(txn, text_idx, term);
  if (!values) return posted;
  std::string_view entity_id;
  while (values->next(entity_id) == 0) {
    if (!utf8_error(entity_id)) posted.push_back(entity_id);
  }
  return posted;
}

// Merges the postings of query term `term_index` into `candidates`; both are
// in ascending id order, and so is the result. Returns the term's document
// frequency. Keeping the candidates sorted spares a hash map and lets the
// record reads that follow walk entities in key order.
uint64_t add_postings(const lmdb::Txn& txn, lmdb::Dbi text_idx, const std::string& term,
                      size_t term_index, std::vector<Candidate>& candidates) {
  const std::vector<std::string_view> posted = read_postings(txn, text_idx, term);
  std::vector<Candidate> merged;
  merged.reserve(candidates.size() + posted.size());
  auto earlier = candidates.begin();
  for (std::string_view entity_id : posted) {
    while (earlier != candidates.end() && earlier->entity_id < entity_id) {
      merged.push_back(std::move(*earlier++));
    }
    if (earlier != candidates.end() && earlier->entity_id == entity_id) {
      merged.push_back(std::move(*earlier++));
    } else {
      merged.push_back({entity_id, {}});
    }
    IndexedTermFreqs& freqs = merged.back().term_freqs;
    // A term repeated in the query has an index of its own.
    if (freqs.empty() || freqs.back().first != term_index) freqs.emplace_back(term_index, 0);
    ++freqs.back().second;
  }
  std::move(earlier, candidates.end(), std::back_inserter(merged));
  candidates = std::move(merged);
  return posted.size();
}

// Sets each candidate's document length and returns their mean, at least 1.
double set_doc_lengths(const lmdb::Txn& txn, lmdb::Dbi entities,
                       std::vector<Candidate>& candidates) {
  uint64_t total = 0;
  for (Candidate& candidate : candidates) {
    if (auto entity = read_entity_record(txn, entities, candidate.entity_id)) {
      candidate.doc_length = std::max<uint64_t>(
          1, search_token_count(entity->display_name) + search_token_count(entity->id));
    }
    total += candidate.doc_length;
  }
  return std::max(1.0, static_cast<double>(total) / static_cast<double>(candidates.size()));
}

}  // namespace

std::vector<ScoredEntity> rank_entities(const lmdb::Txn& txn, lmdb::Dbi text_idx,
                                        lmdb::Dbi entities, std::span<const std::string> terms,
                                        uint64_t top_k) {
  MDB_stat stat;
  if (txn.stat(entities, stat) != 0 || stat.ms_entries == 0) return {};
  const double entity_count = static_cast<double>(stat.ms_entries);

  std::vector<Candidate> candidates;
  std::vector<uint64_t> doc_freqs;
  doc_freqs.reserve(terms.size());
  for (size_t i = 0; i < terms.size(); ++i) {
    doc_freqs.push_back(add_postings(txn, text_idx, terms[i], i, candidates));
  }
  if (candidates.empty()) return {};
  const double avgdl = set_doc_lengths(txn, entities, candidates);

  // (score, candidate position): the position breaks ties, which makes the
  // best top_k exactly the head of a stable sort of all of them.
  std::vector<std::pair<double, size_t>> scores;
  scores.reserve(candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& candidate = candidates[i];
    scores.emplace_back(
        bm25_score_lmdb(candidate.term_freqs, doc_freqs, static_cast<double>(candidate.doc_length),
                        avgdl, entity_count),
        i);
  }
  const auto best =
      scores.begin() + static_cast<ptrdiff_t>(std::min<uint64_t>(top_k, scores.size()));
  std::partial_sort(scores.begin(), best, scores.end(), [](const auto& a, const auto& b) {
    return a.first > b.first || (a.first == b.first && a.second < b.second);
  });

  std::vector<ScoredEntity> ranked;
  ranked.reserve(static_cast<size_t>(best - scores.begin()));
  for (auto it = scores.begin(); it != best; ++it) {
    ranked.push_back({std::string(candidates[it->second].entity_id), it->first});
  }
  return ranked;
}

}  // namespace quorix

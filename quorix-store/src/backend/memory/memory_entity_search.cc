// Entity search of the in-memory index: BM25 over the token postings, with
// every statistic recomputed from the whole index on each call, so a search
// never sees stale figures and the index keeps no counters to maintain.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "claim_log/memory_entity_index.h"
#include "model/text/bm25.h"
#include "model/text/tokenizer.h"

namespace quorix {

EntityIndex::RecordRefs EntityIndex::search_entities(std::string_view query, uint64_t top_k) const {
  // A word repeated in the query is kept: each occurrence counts again.
  const std::vector<std::string> terms = tokenize_lowercase(query);
  if (terms.empty() || entities_.empty() || top_k == 0) return {};
  const double entity_count = static_cast<double>(entities_.size());

  TermCounts doc_freqs;
  std::unordered_map<std::string, TermCounts> candidates;
  for (const std::string& term : terms) {
    const auto posted = text_index_.find(term);
    if (posted == text_index_.end()) continue;
    doc_freqs[term] = posted->second.size();
    for (const std::string& id : posted->second) ++candidates[id][term];
  }
  if (candidates.empty()) return {};

  // Every posting counts towards its entity's length, repeated ones too.
  uint64_t total_postings = 0;
  DocLengths doc_lengths;
  for (const auto& [token, ids] : text_index_) {
    total_postings += ids.size();
    for (const std::string& id : ids) {
      if (candidates.contains(id)) ++doc_lengths[id];
    }
  }
  const double avgdl = static_cast<double>(total_postings) / entity_count;

  std::vector<ScoredEntity> ranked;
  ranked.reserve(candidates.size());
  for (const auto& [id, term_freqs] : candidates) {
    ranked.push_back(
        score_search_candidate(id, term_freqs, doc_freqs, doc_lengths, avgdl, entity_count));
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const ScoredEntity& a, const ScoredEntity& b) { return a.score > b.score; });

  RecordRefs best;
  const size_t taken = static_cast<size_t>(std::min<uint64_t>(top_k, ranked.size()));
  for (size_t i = 0; i < taken; ++i) {
    // Every posted id has a record; one without would still use up its place.
    if (const EntityData* entity = find(ranked[i].entity_id)) best.push_back(entity);
  }
  return best;
}

}  // namespace quorix

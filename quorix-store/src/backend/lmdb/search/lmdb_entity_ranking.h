// Okapi BM25 ranking of the entities found by a search's tokens, read from
// the text_idx postings within the caller's transaction:
//   tf  = how often the entity is posted under the term (1 per occurrence of
//         the term in the query),
//   df  = the number of postings of the term (0 when it has none),
//   N   = the number of entries of entities,
//   dl  = the search tokens of the entity's current display name plus those
//         of its id, at least 1 (1 when the record cannot be read),
//   avgdl = the mean dl of this search's candidates, at least 1.
// Terms are looked up as given: one longer than kMaxKeyBytes finds nothing,
// as text_idx keys are cut to that length.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "backend/lmdb/env/lmdb_txn.h"
#include "model/text/bm25.h"

namespace quorix {

// The top_k best candidates with their scores, best first. Equal scores
// keep the order in which the candidates were gathered (ascending id), so
// the result is the head of a stable sort of every candidate. Empty when
// entities is empty or its entry count cannot be read; postings that fail
// to read or are not UTF-8 are skipped.
std::vector<ScoredEntity> rank_entities(const lmdb::Txn& txn, lmdb::Dbi text_idx,
                                        lmdb::Dbi entities, std::span<const std::string> terms,
                                        uint64_t top_k);

}  // namespace quorix

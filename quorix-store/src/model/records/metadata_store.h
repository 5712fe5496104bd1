// MetadataStore: the registered vocabularies, predicate constraints and
// payload schemas of one back end. They are kept and handed back only;
// nothing in the store checks a claim against them. Registration accepts any
// key and any value and replaces whatever the key held before (a vocabulary
// is replaced whole, its lists are not merged). Constraints and schemas are
// held as compact canonical JSON text (json.h), so equal values are always
// stored as the same text however the caller wrote them.
//
// The maps are unordered: they are looked up by key, never listed in order,
// and the stored form does not depend on entry order. Stored form: the three
// maps in declaration order (an empty store is 24 bytes); a Vocabulary is its
// three text lists.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/records/json.h"
#include "model/records/record_codec.h"

namespace quorix {

struct Vocabulary {
  std::vector<std::string> entity_types;
  std::vector<std::string> predicate_types;
  std::vector<std::string> source_types;
  bool operator==(const Vocabulary&) const = default;
};

struct MetadataStore {
  std::unordered_map<std::string, Vocabulary> vocabularies;  // by namespace
  std::unordered_map<std::string, std::string> predicate_constraints;  // by predicate id
  std::unordered_map<std::string, std::string> payload_schemas;  // by schema id

  void register_predicate(std::string predicate_id, const JsonValue& constraint);
  void register_vocabulary(std::string ns, Vocabulary vocabulary);
  void register_payload_schema(std::string schema_id, const JsonValue& schema);

  bool operator==(const MetadataStore&) const = default;
};

template <class Sink>
void encode_fields(Sink& s, const Vocabulary& v) {
  encode_text_list(s, v.entity_types);
  encode_text_list(s, v.predicate_types);
  encode_text_list(s, v.source_types);
}

template <class Sink>
void encode_fields(Sink& s, const MetadataStore& m) {
  s.u64(m.vocabularies.size());
  for (const auto& [ns, vocabulary] : m.vocabularies) {
    s.text(ns);
    encode_fields(s, vocabulary);
  }
  encode_text_map(s, m.predicate_constraints);
  encode_text_map(s, m.payload_schemas);
}

// Reads one MetadataStore from the start of `bytes`; trailing bytes are
// ignored.
DecodeResult<MetadataStore> decode_metadata_store(std::string_view bytes);

}  // namespace quorix

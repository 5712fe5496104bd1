/*
 * Registers metadata by printing each JSON value to canonical text before storing it, and decodes
 * a MetadataStore in the same field order that encode_fields in the header writes it.
 */
#include "model/records/metadata_store.h"

#include <utility>

namespace quorix {
namespace {

Vocabulary read_vocabulary(RecordReader& r) {
  Vocabulary v;
  v.entity_types = r.text_list();
  v.predicate_types = r.text_list();
  v.source_types = r.text_list();
  return v;
}

// Reads a count, then a namespace text and a Vocabulary per entry, stopping once the reader fails.
// A repeated namespace keeps its later vocabulary, and the reserve is capped by reserve_count
// however large the count is.
std::unordered_map<std::string, Vocabulary> read_vocabularies(RecordReader& r) {
  const uint64_t count = r.u64();
  std::unordered_map<std::string, Vocabulary> map;
  map.reserve(RecordReader::reserve_count(count, sizeof(std::string) + sizeof(Vocabulary)));
  for (uint64_t i = 0; i < count && r.ok(); ++i) {
    std::string ns = r.text();
    map.insert_or_assign(std::move(ns), read_vocabulary(r));
  }
  return map;
}

}  // namespace

void MetadataStore::register_predicate(std::string predicate_id, const JsonValue& constraint) {
  // The value is printed before storing, so {"b":1,"a":2} and {"a":2,"b":1} end up as the same
  // text.
  predicate_constraints.insert_or_assign(std::move(predicate_id), print_json(constraint));
}

void MetadataStore::register_vocabulary(std::string ns, Vocabulary vocabulary) {
  vocabularies.insert_or_assign(std::move(ns), std::move(vocabulary));
}

void MetadataStore::register_payload_schema(std::string schema_id, const JsonValue& schema) {
  payload_schemas.insert_or_assign(std::move(schema_id), print_json(schema));
}

DecodeResult<MetadataStore> decode_metadata_store(std::string_view bytes) {
  // The reads must follow encode_fields: vocabularies, then constraints, then schemas. On any
  // failure decode_record returns the reader's first error and drops the partly built store.
  return decode_record<MetadataStore>(bytes, [](RecordReader& r) {
    MetadataStore m;
    m.vocabularies = read_vocabularies(r);
    m.predicate_constraints = r.text_map();
    m.payload_schemas = r.text_map();
    return m;
  });
}

}  // namespace quorix

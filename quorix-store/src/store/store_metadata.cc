// Registered vocabularies, predicate constraints and payload schemas. They
// live in memory and are stored when the registration returns.
#include <utility>

#include "store/store.h"

namespace quorix {
namespace {

// Entries whose text does not parse (a damaged or foreign record) are left
// out rather than failing the whole read.
std::unordered_map<std::string, JsonValue> parse_json_texts(
    const std::unordered_map<std::string, std::string>& texts) {
  std::unordered_map<std::string, JsonValue> values;
  for (const auto& [id, text] : texts) {
    if (auto value = parse_json(text)) values.emplace(id, std::move(*value));
  }
  return values;
}

// Registrations are rare, and one that returned must survive a crash, so
// each is stored at once in a small write transaction of its own. A write
// that fails leaves the change pending for the next flush (checkpoint or
// close), which reports it. On a closed store the change stays in memory
// and pending, so that a later close faults as after any change made after
// close.
void store_registration(LmdbBackend& backend) {
  backend.metadata_dirty = true;
  (void)backend.store_metadata();
}

}  // namespace

void Store::register_predicate(std::string predicate_id, const JsonValue& constraints) {
  if (read_only_) return;
  lmdb().metadata.register_predicate(std::move(predicate_id), constraints);
  store_registration(lmdb());
}

void Store::register_vocabulary(std::string ns, Vocabulary vocab) {
  if (read_only_) return;
  lmdb().metadata.register_vocabulary(std::move(ns), std::move(vocab));
  store_registration(lmdb());
}

void Store::register_payload_schema(std::string schema_id, const JsonValue& schema) {
  if (read_only_) return;
  lmdb().metadata.register_payload_schema(std::move(schema_id), schema);
  store_registration(lmdb());
}

const std::unordered_map<std::string, Vocabulary>& Store::get_registered_vocabularies() const {
  return lmdb().metadata.vocabularies;
}

std::unordered_map<std::string, JsonValue> Store::get_payload_schemas() const {
  return parse_json_texts(lmdb().metadata.payload_schemas);
}

std::unordered_map<std::string, JsonValue> Store::get_predicate_constraints() const {
  return parse_json_texts(lmdb().metadata.predicate_constraints);
}

}  // namespace quorix

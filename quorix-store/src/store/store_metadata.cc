// Registered vocabularies, predicate constraints and payload schemas. They
// live in the back end's memory; on LMDB they are also marked changed, so
// the next flush writes them.
#include <utility>

#include "store/store.h"
#include "store/store_dispatch.h"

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

}  // namespace

void Store::mark_metadata_changed() {
  with_backend(BackendArms{[](MemoryBackend&) {},
                           [](LmdbBackend& lmdb) { lmdb.metadata_dirty = true; }});
}

void Store::register_predicate(std::string predicate_id, const JsonValue& constraints) {
  if (read_only_) return;
  with_backend([&](auto& backend) {
    backend.metadata.register_predicate(std::move(predicate_id), constraints);
  });
  mark_metadata_changed();
}

void Store::register_vocabulary(std::string ns, Vocabulary vocab) {
  if (read_only_) return;
  with_backend([&](auto& backend) {
    backend.metadata.register_vocabulary(std::move(ns), std::move(vocab));
  });
  mark_metadata_changed();
}

void Store::register_payload_schema(std::string schema_id, const JsonValue& schema) {
  if (read_only_) return;
  with_backend([&](auto& backend) {
    backend.metadata.register_payload_schema(std::move(schema_id), schema);
  });
  mark_metadata_changed();
}

const std::unordered_map<std::string, Vocabulary>& Store::get_registered_vocabularies() const {
  return with_backend(
      [](const auto& backend) -> const std::unordered_map<std::string, Vocabulary>& {
        return backend.metadata.vocabularies;
      });
}

std::unordered_map<std::string, JsonValue> Store::get_payload_schemas() const {
  return with_backend(
      [](const auto& backend) { return parse_json_texts(backend.metadata.payload_schemas); });
}

std::unordered_map<std::string, JsonValue> Store::get_predicate_constraints() const {
  return with_backend([](const auto& backend) {
    return parse_json_texts(backend.metadata.predicate_constraints);
  });
}

}  // namespace quorix

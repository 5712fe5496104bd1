// Registered vocabularies, predicate constraints and payload schemas. They
// live in the back end's memory; on LMDB they are also stored when the
// registration returns.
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

// Registrations are rare, and one that returned must survive a crash, so on
// LMDB each is stored at once in a small write transaction of its own. A
// write that fails leaves the change pending for the next flush (checkpoint
// or close), which reports it. On a closed store the change stays in memory
// and pending, so that a later close faults as after any change made after
// close.
void Store::persist_registration() {
  with_backend(BackendArms{[](MemoryBackend&) {},
                           [](LmdbBackend& lmdb) {
                             lmdb.metadata_dirty = true;
                             (void)lmdb.store_metadata();
                           }});
}

void Store::register_predicate(std::string predicate_id, const JsonValue& constraints) {
  if (read_only_) return;
  with_backend([&](auto& backend) {
    backend.metadata.register_predicate(std::move(predicate_id), constraints);
  });
  persist_registration();
}

void Store::register_vocabulary(std::string ns, Vocabulary vocab) {
  if (read_only_) return;
  with_backend([&](auto& backend) {
    backend.metadata.register_vocabulary(std::move(ns), std::move(vocab));
  });
  persist_registration();
}

void Store::register_payload_schema(std::string schema_id, const JsonValue& schema) {
  if (read_only_) return;
  with_backend([&](auto& backend) {
    backend.metadata.register_payload_schema(std::move(schema_id), schema);
  });
  persist_registration();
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

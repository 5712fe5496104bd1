// The claim record and its parts. Records are plain values: they cross every
// layer by copy, and a copy shares nothing with its source.
//
// Field order here is the order of the stored record encoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/records/claim_status.h"
#include "model/records/json.h"

namespace quorix {

using TextMap = std::unordered_map<std::string, std::string>;

struct EntityRef {
  std::string id;
  std::string entity_type;
  std::string display_name;
  TextMap external_ids;
  bool operator==(const EntityRef&) const = default;
};

struct PredicateRef {
  std::string id;  // the predicate word, such as "activates"
  std::string predicate_type;
  bool operator==(const PredicateRef&) const = default;
};

struct Provenance {
  std::string source_type;
  std::string source_id;
  std::optional<std::string> method;
  std::vector<std::string> chain;
  std::optional<std::string> model_version;
  std::optional<std::string> organization;
  std::optional<std::string> project;
  std::optional<std::string> agent_id;
  std::optional<std::string> source_version;
  TextMap labels;
  bool operator==(const Provenance&) const = default;
};

// The payload keeps its data as compact canonical JSON text (see json.h):
// the text is printed once, when the payload is built, and then stored and
// handed out as it is. data() parses it back when a value is needed.
struct ClaimPayload {
  std::string schema_ref;
  std::string data_json;

  static ClaimPayload from_value(std::string schema_ref, const JsonValue& data);
  JsonValue data() const;
  bool operator==(const ClaimPayload&) const = default;
};

struct Claim {
  std::string claim_id;
  std::string content_id;
  EntityRef subject;
  PredicateRef predicate;
  EntityRef object;
  double confidence = 0.0;
  Provenance provenance;
  std::optional<std::vector<double>> embedding;
  std::optional<ClaimPayload> payload;
  int64_t timestamp = 0;
  ClaimStatus status = ClaimStatus::Active;
  std::string namespace_;  // the claim's namespace (a keyword in C++)
  int64_t expires_at = 0;
  bool operator==(const Claim&) const = default;
};

}  // namespace quorix

#include "model/records/claim.h"

namespace quorix {

ClaimPayload ClaimPayload::from_value(std::string schema_ref, const JsonValue& data) {
  return {std::move(schema_ref), print_json(data)};
}

// data_json only ever holds text that print_json produced (here or in the
// decoder), so the parse cannot fail; a hand-built payload holding something
// else reads as null.
JsonValue ClaimPayload::data() const {
  auto parsed = parse_json(data_json);
  if (!parsed) return JsonValue();
  return std::move(*parsed);
}

}  // namespace quorix

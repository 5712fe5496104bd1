// StoreError: the one error type of the store. Ten kinds; every kind but
// ReadOnlyError carries a detail text. Storage failures (LMDB, Zstandard,
// file system, decoding) are always the first kind, ProvenanceError, with a
// detail of the form "<failed step>: <underlying error text>".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/base/expected.h"

namespace quorix {

enum class StoreErrorKind : uint8_t {
  ProvenanceError = 0,
  VocabularyError,
  SchemaValidationError,
  PredicateConstraintError,
  DuplicateClaimError,
  CircularProvenanceError,
  DimensionalityError,
  EntityNotFoundError,
  ReadOnlyError,
  ValidationError,
};

struct StoreError {
  StoreErrorKind kind = StoreErrorKind::ProvenanceError;
  std::string detail;  // empty for ReadOnlyError

  static StoreError read_only() { return {StoreErrorKind::ReadOnlyError, {}}; }

  // The display text: "<KindName>: <detail>", or the fixed read-only text.
  std::string message() const;

  bool operator==(const StoreError&) const = default;
};

std::string_view store_error_kind_name(StoreErrorKind kind);

// A storage failure: ProvenanceError with detail "<context>: <error_text>".
StoreError io_error_with_context(std::string_view context, std::string_view error_text);

template <typename T>
using StoreResult = Expected<T, StoreError>;

}  // namespace quorix

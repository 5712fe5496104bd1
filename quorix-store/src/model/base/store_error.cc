/*
 * Turns error kinds into display names and builds error values: message() joins the kind's name
 * and the detail, and io_error_with_context files storage failures under ProvenanceError.
 */
#include "model/base/store_error.h"

namespace quorix {

std::string_view store_error_kind_name(StoreErrorKind kind) {
  switch (kind) {
    case StoreErrorKind::ProvenanceError: return "ProvenanceError";
    case StoreErrorKind::VocabularyError: return "VocabularyError";
    case StoreErrorKind::SchemaValidationError: return "SchemaValidationError";
    case StoreErrorKind::PredicateConstraintError: return "PredicateConstraintError";
    case StoreErrorKind::DuplicateClaimError: return "DuplicateClaimError";
    case StoreErrorKind::CircularProvenanceError: return "CircularProvenanceError";
    case StoreErrorKind::DimensionalityError: return "DimensionalityError";
    case StoreErrorKind::EntityNotFoundError: return "EntityNotFoundError";
    case StoreErrorKind::ReadOnlyError: return "ReadOnlyError";
    case StoreErrorKind::ValidationError: return "ValidationError";
  }
  // Reached only for a value outside the ten enumerators, which is then named as the first kind.
  return "ProvenanceError";
}

std::string StoreError::message() const {
  // Read-only errors ignore detail and always print this fixed text.
  if (kind == StoreErrorKind::ReadOnlyError) return "ReadOnlyError: store is read-only";
  std::string text(store_error_kind_name(kind));
  text += ": ";
  text += detail;
  return text;
}

StoreError io_error_with_context(std::string_view context, std::string_view error_text) {
  std::string detail;
  // The reserve is exact: context "open" and error "denied" give 4 + 2 + 6 = 12 bytes, "open:
  // denied".
  detail.reserve(context.size() + 2 + error_text.size());
  detail.append(context).append(": ").append(error_text);
  return {StoreErrorKind::ProvenanceError, std::move(detail)};
}

}  // namespace quorix

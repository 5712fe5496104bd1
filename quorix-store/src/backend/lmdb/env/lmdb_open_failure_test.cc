#include "backend/lmdb/env/lmdb_open_failure.h"

#include <gtest/gtest.h>

namespace quorix {
namespace {

TEST(LmdbOpenFailure, LockHintsBecomeTheAlreadyOpenDetail) {
  const std::string already_open =
      "failed to open database: Database already open. Cannot acquire lock. (underlying: ";
  const struct {
    std::string_view text;
    std::string detail;
  } cases[] = {
      {"busy", already_open + "busy)"},
      {"Device or resource busy", already_open + "Device or resource busy)"},
      {"Resource temporarily unavailable", already_open + "Resource temporarily unavailable)"},
      {"cannot lock file", already_open + "cannot lock file)"},
      {"Busy", "open LMDB environment: Busy"},
      {"LOCK", "open LMDB environment: LOCK"},
      {"MDB_INVALID: File is not an LMDB file", "open LMDB environment: MDB_INVALID: File is not an LMDB file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const StoreError error = environment_open_error(c.text);
    EXPECT_EQ(error.kind, StoreErrorKind::ProvenanceError);
    EXPECT_EQ(error.detail, c.detail);
  }
}

}  // namespace
}  // namespace quorix

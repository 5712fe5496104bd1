/*
 * Runs environment_open_error over a table of LMDB open texts and checks the resulting detail.
 * Each text either becomes the "Database already open" detail or is passed through behind "open
 * LMDB environment". The table holds plain lock hints, near-misses in case, an unrelated LMDB
 * error and refusals of the store's files. The refusals mention lock.mdb but are expected to come
 * out as plain open errors.
 */
#include "backend/lmdb/env/lmdb_open_failure.h"

#include <gtest/gtest.h>

namespace quorix {
namespace {

// Matching is case-sensitive substring search. "cannot lock file" finds "lock" inside a longer
// text, while "Busy" and "LOCK" miss the hints "busy" and "lock" and fall through to the plain
// context.
TEST(LmdbOpenFailure, LockHintsBecomeTheAlreadyOpenDetailExceptForRefusalsOfTheFiles) {
  // Every already-open detail is this prefix, then the raw text, then ")". For example, "busy"
  // becomes the prefix plus "busy)".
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
      // Another name of the store's files is refused whatever holds a lock,
      // however many times its text says "lock".
      {"lock.mdb has 2 names (hard links); a store's files must have one name each: remove it",
       "open LMDB environment: lock.mdb has 2 names (hard links); a store's files must have "
       "one name each: remove it"},
      {"data.mdb is a file of the store this process has open in /x/blocks/S; a store's files "
       "must have one name each: open the store through /x/blocks/S",
       "open LMDB environment: data.mdb is a file of the store this process has open in "
       "/x/blocks/S; a store's files must have one name each: open the store through "
       "/x/blocks/S"},
      // Nor is a lock file this user may not open or make a lock held elsewhere.
      {"Permission denied (lock.mdb belongs to user 0 and group 0, mode 0600, and this process "
       "is user 1001)",
       "open LMDB environment: Permission denied (lock.mdb belongs to user 0 and group 0, mode "
       "0600, and this process is user 1001)"},
      {"data.mdb belongs to user 7 and group 8, mode 0640, and this process is user 9, whose "
       "lock.mdb would keep the owner out, as group 8 may not read and write data.mdb: open the "
       "store first as its owner or as root",
       "open LMDB environment: data.mdb belongs to user 7 and group 8, mode 0640, and this "
       "process is user 9, whose lock.mdb would keep the owner out, as group 8 may not read and "
       "write data.mdb: open the store first as its owner or as root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const StoreError error = environment_open_error(c.text);
    // Both outcomes are expected to carry the same kind, so only the detail tells a held lock from
    // any other failure.
    EXPECT_EQ(error.kind, StoreErrorKind::ProvenanceError);
    EXPECT_EQ(error.detail, c.detail);
  }
}

}  // namespace
}  // namespace quorix
